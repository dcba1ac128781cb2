// The command blocks the three ATA commands produce on each transport, byte for byte.
#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <numeric>
#include <vector>

#include "common/StatusCodes.h"
#include "device/CAtaDevice.h"
#include "tests/support/ScriptedDeviceIo.h"

namespace cobaltix {
namespace {

using test::ScriptedDeviceIo;
using Bytes = std::vector<uint8_t>;

// One row of the table: `send` issues a command on an open device, and `cdb`, `direction` and
// `dataLength` are what the scripted layer must have recorded for the first request. `usb` decides
// which transport the device runs over, so each command normally has a Sat row and a Direct row
// that share one `send`.
struct BlockCase {
  const char* name;
  bool usb;
  std::function<DeviceResult(CAtaDevice&)> send;
  Bytes cdb;
  ScsiDirection direction;
  uint32_t dataLength;
};

// Shown by gtest and CTest in place of a byte dump.
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

// Byte i holds i modulo 256: iota counts in int and each store keeps only the low eight bits, so
// byte 255 is FFh and byte 256 is 0 again.
std::vector<uint8_t> Image(size_t blocks) {
  std::vector<uint8_t> image(blocks * 512);
  std::iota(image.begin(), image.end(), 0);
  return image;
}

uint8_t g_identify[512];
// 300 blocks cover the largest request in the table, 300 * 512 = 153600 bytes; the smaller
// downloads send a prefix of the same image.
const std::vector<uint8_t> g_image = Image(300);

DeviceResult Identify(CAtaDevice& d) { return d.Identify(g_identify); }
DeviceResult Standby(CAtaDevice& d) { return d.StandbyImmediate(); }
DeviceResult FirstSegment(CAtaDevice& d) { return d.DownloadMicrocode(128, 0, g_image.data()); }
// The offset of 128 blocks goes only into the command block, as 80h in byte 10. The data pointer
// is still the start of the image, and the test expects the bytes sent to begin there, so the
// caller is the one who advances the pointer.
DeviceResult SecondSegment(CAtaDevice& d) { return d.DownloadMicrocode(128, 128, g_image.data()); }
// 300 blocks (012Ch) at offset 0201h: the high bytes travel in LBA Low and LBA High.
DeviceResult LargeSegment(CAtaDevice& d) { return d.DownloadMicrocode(300, 0x201, g_image.data()); }
// A segment size of 0 selects the unsegmented download, seen as 07h in byte 4 where the segmented
// rows have 03h. The setting stays on the device, which does no harm here because every test
// builds its own.
DeviceResult WholeImage(CAtaDevice& d) {
  d.SetSegmentBlocks(0);
  return d.DownloadMicrocode(2, 0, g_image.data());
}

// Identify and Standby use the 12-byte A1h block over USB and the 16-byte 85h block on the direct
// path, while downloads use 85h on both and differ only in byte 2, 06h against 26h. In the
// LargeSegment rows the count 012Ch is split into 2Ch in byte 6 and 01h in byte 8, and the offset
// 0201h into 01h in byte 10 and 02h in byte 12.
const BlockCase kBlocks[] = {
    {"IdentifySat",
     true,
     Identify,
     {0xA1, 0x08, 0x0E, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xEC, 0x00, 0x00},
     ScsiDirection::FromDevice,
     512},
    {"IdentifyDirect",
     false,
     Identify,
     {0x85, 0x08, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEC, 0x00},
     ScsiDirection::FromDevice,
     512},
    {"StandbySat",
     true,
     Standby,
     {0xA1, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0xE0, 0x00, 0x00},
     ScsiDirection::None,
     0},
    {"StandbyDirect",
     false,
     Standby,
     {0x85, 0x06, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0xE0, 0x00},
     ScsiDirection::None,
     0},
    {"FirstSegmentSat",
     true,
     FirstSegment,
     {0x85, 0x0B, 0x06, 0x00, 0x03, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x92, 0x00},
     ScsiDirection::ToDevice,
     65536},
    {"FirstSegmentDirect",
     false,
     FirstSegment,
     {0x85, 0x0B, 0x26, 0x00, 0x03, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x92, 0x00},
     ScsiDirection::ToDevice,
     65536},
    {"SecondSegmentSat",
     true,
     SecondSegment,
     {0x85, 0x0B, 0x06, 0x00, 0x03, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0xE0, 0x92, 0x00},
     ScsiDirection::ToDevice,
     65536},
    {"SecondSegmentDirect",
     false,
     SecondSegment,
     {0x85, 0x0B, 0x26, 0x00, 0x03, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0xE0, 0x92, 0x00},
     ScsiDirection::ToDevice,
     65536},
    {"LargeSegmentSat",
     true,
     LargeSegment,
     {0x85, 0x0B, 0x06, 0x00, 0x03, 0x00, 0x2C, 0x00, 0x01, 0x00, 0x01, 0x00, 0x02, 0xE0, 0x92, 0x00},
     ScsiDirection::ToDevice,
     300 * 512},
    {"LargeSegmentDirect",
     false,
     LargeSegment,
     {0x85, 0x0B, 0x26, 0x00, 0x03, 0x00, 0x2C, 0x00, 0x01, 0x00, 0x01, 0x00, 0x02, 0xE0, 0x92, 0x00},
     ScsiDirection::ToDevice,
     300 * 512},
    {"WholeImageSat",
     true,
     WholeImage,
     {0x85, 0x0B, 0x06, 0x00, 0x07, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x92, 0x00},
     ScsiDirection::ToDevice,
     1024},
};

// Instantiated below under the prefix Examples, which keeps these cases apart from the plain TESTs
// that use the same suite name and need no parameter.
class AtaCommandBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(AtaCommandBlock, SendsTheExactBlock) {
  const BlockCase& c = GetParam();
  ScriptedDeviceIo io;
  io.usbBus = c.usb;
  CAtaDevice device(io);
  ASSERT_EQ(device.Open("/dev/sdz"), status::kSuccess);
  // Direct-path commands need the registers back to succeed.
  if (!c.usb) io.Queue(test::ScriptedReply::CheckCondition(test::PassThroughInfoSense(0x50)));

  EXPECT_EQ(c.send(device), status::kSuccess);
  // A USB download sends a second request, so the count is a minimum and the command under test is
  // the first one. The assertion has to stop the test when nothing was sent, because front() on an
  // empty vector is undefined.
  ASSERT_GE(io.requests.size(), 1u);
  const test::RecordedRequest& sent = io.requests.front();
  EXPECT_EQ(sent.cdb, c.cdb);
  EXPECT_EQ(sent.direction, c.direction);
  EXPECT_EQ(sent.dataLength, c.dataLength);
  // 70 seconds, the time-out a device has when nothing has set another.
  EXPECT_EQ(sent.timeoutMs, 70000u);
  EXPECT_EQ(sent.hasBuffer, c.dataLength != 0);
  // The address means something only when a buffer was passed; Standby passes none.
  if (sent.hasBuffer) {
    EXPECT_EQ(sent.bufferAddress % 64, 0u);
  }
  // Compared from the start of the image whatever the block offset, which is what pins down the
  // SecondSegment and LargeSegment rows.
  if (c.direction == ScsiDirection::ToDevice) {
    EXPECT_EQ(sent.dataOut, Bytes(g_image.begin(), g_image.begin() + c.dataLength));
  }
}

// gtest uses the returned text as the test name, so each row's name must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Examples, AtaCommandBlock, ::testing::ValuesIn(kBlocks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AtaCommandBlock, DownloadOnUsbIsFollowedByTheStatusReadBack) {
  ScriptedDeviceIo io;
  io.usbBus = true;
  CAtaDevice device(io);
  ASSERT_EQ(device.Open("/dev/sdz"), status::kSuccess);
  EXPECT_EQ(FirstSegment(device), status::kSuccess);
  // Exactly two here, the download and then the read-back; the assertion also guards the access to
  // requests[1].
  ASSERT_EQ(io.requests.size(), 2u);
  const test::RecordedRequest& readBack = io.requests[1];
  EXPECT_EQ(readBack.cdb, Bytes({0x85, 0x1F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(readBack.direction, ScsiDirection::FromDevice);
  EXPECT_EQ(readBack.dataLength, 14u);
  EXPECT_EQ(readBack.timeoutMs, 70000u);
  EXPECT_EQ(readBack.bufferAddress % 64, 0u);
}

// The counterpart of the test above: two commands must leave exactly two requests. Their results
// are ignored because only the count matters.
TEST(AtaCommandBlock, OnlyDownloadAsksForTheReadBack) {
  ScriptedDeviceIo io;
  io.usbBus = true;
  CAtaDevice device(io);
  ASSERT_EQ(device.Open("/dev/sdz"), status::kSuccess);
  Identify(device);
  Standby(device);
  EXPECT_EQ(io.requests.size(), 2u);
}

TEST(AtaCommandBlock, TimeOutComesFromTheDevice) {
  ScriptedDeviceIo io;
  io.usbBus = true;
  CAtaDevice device(io);
  // Set before Open to show that opening keeps the value; 5 seconds must reach the request as 5000
  // ms.
  device.SetTimeOutSeconds(5);
  ASSERT_EQ(device.Open("/dev/sdz"), status::kSuccess);
  Standby(device);
  EXPECT_EQ(io.Last().timeoutMs, 5000u);
}

}  // namespace
}  // namespace cobaltix
