// The device channel and the simulated drive speak the same language: the engine's own
// commands, on both transports, reach the model and come back with the codes and registers
// a real bridge or kernel would give.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "common/StatusCodes.h"
#include "device/CAtaDevice.h"
#include "platform/sim/SimPlatform.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

// One USB disk behind a SAT bridge and one directly attached disk, same drive model.
std::string Simulation(const std::string& extra) {
  // The block goes into both disk sections, so a setting passed as extra applies to the USB disk
  // and the direct one alike. ImageBlocks=512 makes a complete image four segments of 128 blocks,
  // the size most tests here send.
  std::string drive = "Model=VALDREN ORLET-2T\nRevision=0102\nNewRevision=0105\nImageBlocks=512\n" + extra + "\n";
  return "[Disk0]\nVid=3A7C\nDevicePath=/dev/sdb\nBus=usb\n" + drive + "[Disk1]\nDevicePath=/dev/sda\nBus=ata\n" +
         drive;
}

struct Transport {
  const char* name;
  const char* path;
  bool usb;
};
// Shown by gtest and CTest in place of a byte dump.
void PrintTo(const Transport& t, std::ostream* os) { *os << t.name; }
const Transport kTransports[] = {{"Sat", "/dev/sdb", true}, {"Direct", "/dev/sda", false}};

class SimChannel : public ::testing::TestWithParam<Transport> {
 protected:
  // Tests call this themselves instead of relying on a SetUp override, because each one needs its
  // own extra settings in the simulation file before the platform reads it.
  void Start(const std::string& extra) {
    m_platform = std::make_unique<SimPlatform>(m_dir.Write("sim.ini", Simulation(extra)));
    m_device = std::make_unique<CAtaDevice>(m_platform->Io());
    ASSERT_EQ(m_device->Open(GetParam().path), status::kSuccess);
    // The comparison works in both directions: the USB disk must have been opened through SAT, and
    // the direct disk must not have been.
    ASSERT_EQ(m_device->Transport() == AtaTransport::kSat, GetParam().usb);
  }
  void TearDown() override {
    // Start can stop before the device exists, so the pointer is checked here.
    if (m_device) m_device->Close();
  }

  // One DOWNLOAD MICROCODE segment with offsets.
  DeviceResult Segment(uint16_t blocks, uint16_t offset) {
    // The fill value has no meaning, since the simulation sets no image hash. The buffer is a
    // member, so it stays valid after the call returns.
    m_image.assign(blocks * 512u, 0x5A);
    return m_device->DownloadMicrocode(blocks, offset, m_image.data());
  }
  // The registers the last command returned, from whichever transport ran it (the SAT
  // path's status read-back, the direct path's sense data).
  AtaRegisters Returned() const {
    const std::optional<AtaRegisters>& r = m_device->LastRegisters();
    // With no registers recorded this returns default ones, which is why tests assert
    // LastRegisters().has_value() before they compare fields.
    return r ? *r : AtaRegisters{};
  }

  std::string Revision() {
    // This sends an IDENTIFY of its own, so check the registers of a download segment before
    // calling it.
    uint8_t identify[512] = {};
    if (status::Failed(m_device->Identify(identify))) return "<failed>";
    // Eight revision characters and the terminator.
    char text[9];
    GetAtaString(identify, kIdentifyRevisionOffset, kIdentifyRevisionLength, text, sizeof text);
    return text;
  }

  test::TempDir m_dir;
  // Members are destroyed in reverse order, so the device goes before the platform whose Io it was
  // built on. Keep this declaration order.
  std::unique_ptr<SimPlatform> m_platform;
  std::unique_ptr<CAtaDevice> m_device;
  std::vector<uint8_t> m_image;
};

TEST_P(SimChannel, IdentifyDownloadAndStandby) {
  Start("");
  uint8_t identify[512] = {};
  ASSERT_EQ(m_device->Identify(identify), status::kSuccess);
  char model[41];
  GetAtaString(identify, kIdentifyModelOffset, kIdentifyModelLength, model, sizeof model);
  EXPECT_STREQ(model, "VALDREN ORLET-2T");
  EXPECT_EQ(Revision(), "0102");

  // The offsets are 0, 128, 256 and 384. Count reads 0x01 while the drive expects more of the
  // image, and 0x02 after the fourth segment, when 384 + 128 reaches ImageBlocks.
  for (uint16_t segment = 0; segment < 4; ++segment) {
    ASSERT_EQ(Segment(128, segment * 128), status::kSuccess) << "segment " << segment;
    ASSERT_TRUE(m_device->LastRegisters().has_value());
    EXPECT_EQ(Returned().count, segment < 3 ? 0x01 : 0x02) << "Count after segment " << segment;
    EXPECT_EQ(Returned().status, 0x50);
  }
  EXPECT_EQ(Revision(), "0105");
  EXPECT_EQ(m_device->StandbyImmediate(), status::kSuccess);
}

TEST_P(SimChannel, EngineDownloadCommandIsAccepted) {
  Start("");
  // One 128-block buffer is sent for all four offsets. That is enough because the model is not
  // configured to check the image's contents.
  std::vector<uint8_t> image(128 * 512, 0);
  for (uint32_t offset = 0; offset < 512; offset += 128) {
    ASSERT_EQ(m_device->DownloadMicrocode(128, offset, image.data()), status::kSuccess) << offset;
  }
  EXPECT_EQ(Revision(), "0105");
}

TEST_P(SimChannel, RefusedSegmentReturnsErrAndAbrt) {
  // RejectSegment counts download commands from 1, so the value 2 hits the segment at offset 128
  // and the one at offset 0 must still pass.
  Start("RejectSegment=2");
  ASSERT_EQ(Segment(128, 0), status::kSuccess);
  EXPECT_EQ(Segment(128, 128), status::kDeviceRejected);
  ASSERT_TRUE(m_device->LastRegisters().has_value());
  EXPECT_EQ(Returned().error, 0x04) << "ABRT";
  EXPECT_EQ(Returned().status, 0x51) << "ERR";
}

// Faults that end a transfer, with the code each transport reports.
struct Fault {
  const char* name;
  const char* setting;
  // Size in blocks of both commands; the second one also uses it as its offset.
  uint16_t firstBlocks;
  DeviceStatus satCode;
  DeviceStatus directCode;
};
std::ostream& operator<<(std::ostream& os, const Fault& f) { return os << f.name; }

class SimChannelFault : public ::testing::TestWithParam<std::tuple<Transport, Fault>> {};

TEST_P(SimChannelFault, SecondCommandFailsWithTheTransportsCode) {
  const auto& [transport, fault] = GetParam();
  test::TempDir dir;
  SimPlatform platform(dir.Write("sim.ini", Simulation(fault.setting)));
  CAtaDevice device(platform.Io());
  ASSERT_EQ(device.Open(transport.path), status::kSuccess);
  std::vector<uint8_t> image(fault.firstBlocks * 512u * 2, 0);
  DeviceResult first = device.DownloadMicrocode(fault.firstBlocks, 0, image.data());
  // A fault may already strike the first command: 128 blocks exceed MaxSegmentBlocks=64, and their
  // 65536 bytes exceed MaxTransferBytes=32768. That result is then the one compared. Detached and
  // Rejected let the first command through and show up in the second.
  DeviceResult second =
      first == status::kSuccess ? device.DownloadMicrocode(fault.firstBlocks, fault.firstBlocks, image.data()) : first;
  EXPECT_EQ(second, transport.usb ? fault.satCode : fault.directCode);
  device.Close();
}

// Two transports times four faults give eight tests, named by joining both names, as in
// SatDetached. A refusal by the drive has the same code on both transports; a lost device or an
// oversized transfer does not.
INSTANTIATE_TEST_SUITE_P(
    Sim, SimChannelFault,
    ::testing::Combine(
        ::testing::ValuesIn(kTransports),
        ::testing::Values(
            Fault{"Detached", "DetachAfterSegment=1", 128, status::kSatFailed, status::kPassThroughFailed},
            Fault{"SegmentTooLarge", "MaxSegmentBlocks=64", 128, status::kDeviceRejected, status::kDeviceRejected},
            Fault{"TransferTooLarge", "MaxTransferBytes=32768", 128, status::kSatFailed, status::kPassThroughFailed},
            Fault{"Rejected", "RejectSegment=2", 128, status::kDeviceRejected, status::kDeviceRejected})),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name; });

INSTANTIATE_TEST_SUITE_P(Sim, SimChannel, ::testing::ValuesIn(kTransports),
                         [](const auto& info) { return std::string(info.param.name); });

// Opening succeeds even without SAT; the refusal only appears once a command is passed through.
TEST(SimChannelNoSat, BridgeWithoutSatRejectsIdentify) {
  test::TempDir dir;
  SimPlatform platform(dir.Write("sim.ini", "[Disk0]\nDevicePath=/dev/sdd\nSat=0\nRemovable=1\n"));
  CAtaDevice device(platform.Io());
  ASSERT_EQ(device.Open("/dev/sdd"), status::kSuccess);
  uint8_t identify[512];
  EXPECT_EQ(device.Identify(identify), status::kDeviceRejected);
  device.Close();
}

}  // namespace
}  // namespace cobaltix
