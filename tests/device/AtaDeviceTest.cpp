// The three ATA commands' use of the channel, and the IDENTIFY strings.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <string>
#include <vector>

#include "common/StatusCodes.h"
#include "device/CAtaDevice.h"
#include "tests/support/ScriptedDeviceIo.h"

namespace cobaltix {
namespace {

using test::ScriptedDeviceIo;
using test::ScriptedReply;
using Bytes = std::vector<uint8_t>;

// Stores text as an ATA string: two characters per word, the first in the high byte.
void PutAtaString(uint8_t* identify, int offset, int length, const std::string& text) {
  // Padding with spaces up to the field length also keeps padded[i + 1] in range in the loop. The
  // length must be even, as the text is stored in whole words, and a longer text would be cut by
  // the resize.
  std::string padded = text;
  padded.resize(static_cast<size_t>(length), ' ');
  for (int i = 0; i < length; i += 2) {
    // With "1.0" the first word is stored as '.', '1' and the second as ' ', '0'.
    identify[offset + i] = static_cast<uint8_t>(padded[i + 1]);
    identify[offset + i + 1] = static_cast<uint8_t>(padded[i]);
  }
}

// One extraction: `field` is written at `offset` padded to `length`, then read back into a buffer
// of `textSize` characters and compared with `expected`.
struct AtaStringCase {
  const char* name;
  int offset;
  int length;
  std::string field;  // as stored, before padding
  // Size of the output buffer. 41 leaves room for a zero after a full 40-character model, and 9
  // does the same for an 8-character revision.
  int textSize;
  std::string expected;
};

// Shown by gtest and CTest in place of a byte dump.
void PrintTo(const AtaStringCase& c, std::ostream* os) { *os << c.name; }

// AllSpacesEmpty stores an empty text, which the padding turns into 40 spaces. FullModel fills all
// 40 characters and leaves just one zero byte in the buffer. SmallBuffer takes all 4 characters
// for text, so its result has no terminating zero.
const AtaStringCase kStrings[] = {
    {"InnerSpaceStays", kIdentifyModelOffset, kIdentifyModelLength, "ABC DEF", 41, "ABC DEF"},
    {"LeadingSpacesGo", kIdentifyModelOffset, kIdentifyModelLength, "  XY Z", 41, "XY Z"},
    {"AllSpacesEmpty", kIdentifyModelOffset, kIdentifyModelLength, "", 41, ""},
    {"FullRevision", kIdentifyRevisionOffset, kIdentifyRevisionLength, "12345678", 9, "12345678"},
    {"ShortRevision", kIdentifyRevisionOffset, kIdentifyRevisionLength, "1.0", 9, "1.0"},
    {"FullModel", kIdentifyModelOffset, kIdentifyModelLength, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd", 41,
     "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd"},
    // A text buffer smaller than the field is cut, never overrun.
    {"SmallBuffer", kIdentifyModelOffset, kIdentifyModelLength, "ABCDEFGH", 4, "ABCD"},
};

class AtaString : public ::testing::TestWithParam<AtaStringCase> {};

TEST_P(AtaString, ExtractsTrimmedText) {
  const AtaStringCase& c = GetParam();
  uint8_t identify[512];
  // 7Eh is a printable character and not a space, so a read outside the field would show up in the
  // text instead of being trimmed away.
  std::memset(identify, 0x7E, sizeof identify);
  PutAtaString(identify, c.offset, c.length, c.field);
  // Eight guard characters follow the part the function is told about, so that a write past
  // textSize can be seen.
  std::vector<char> text(static_cast<size_t>(c.textSize) + 8, '#');
  GetAtaString(identify, c.offset, c.length, text.data(), c.textSize);
  // strnlen bounds the read because SmallBuffer comes back without a terminator; a plain string
  // construction would run on into the guard characters and past the vector.
  EXPECT_EQ(std::string(text.data(), strnlen(text.data(), static_cast<size_t>(c.textSize))), c.expected);
  // Zero-filled up to textSize, untouched beyond it.
  for (int i = static_cast<int>(c.expected.size()); i < c.textSize; ++i) EXPECT_EQ(text[i], 0) << i;
  for (size_t i = static_cast<size_t>(c.textSize); i < text.size(); ++i) EXPECT_EQ(text[i], '#') << i;
}

INSTANTIATE_TEST_SUITE_P(Table, AtaString, ::testing::ValuesIn(kStrings),
                         [](const auto& info) { return std::string(info.param.name); });

// The bytes are written by hand, "BADC" for "ABCD", and not through PutAtaString, so a byte order
// wrong in the same way in the helper and in GetAtaString cannot pass unnoticed. The rest of the
// field is zeros here, not spaces, and the text must end at them.
TEST(AtaString, HighByteComesFirst) {
  uint8_t identify[512] = {};
  const uint8_t raw[] = {0x42, 0x41, 0x44, 0x43};
  std::memcpy(identify + kIdentifyModelOffset, raw, sizeof raw);
  char text[41];
  GetAtaString(identify, kIdentifyModelOffset, kIdentifyModelLength, text, sizeof text);
  EXPECT_STREQ(text, "ABCD");
}

// Read before any Open: these are the values of a freshly built device, and the transport is
// already defined although no channel has been opened.
TEST(AtaDevice, ConstructedWithTheDesignedParameters) {
  ScriptedDeviceIo io;
  CAtaDevice device(io);
  EXPECT_EQ(device.TimeOutSeconds(), 70u);
  EXPECT_EQ(device.SegmentBlocks(), 128u);
  EXPECT_FALSE(device.IsOpen());
  EXPECT_EQ(device.Transport(), AtaTransport::kDirect);
}

TEST(AtaDevice, IdentifyReturningShortDataOverUsb) {
  ScriptedDeviceIo io;
  io.usbBus = true;
  CAtaDevice device(io);
  ASSERT_EQ(device.Open("/dev/sdz"), status::kSuccess);
  uint8_t full[512] = {};
  PutAtaString(full, kIdentifyModelOffset, kIdentifyModelLength, "VALDREN DISK");
  // The bridge stops after 60 bytes: the model is cut after its first six characters.
  ScriptedReply reply = ScriptedReply::Good(Bytes(full, full + 60));
  // resid is the number of bytes that did not arrive, 512 - 60 = 452. It has to agree with the 60
  // bytes in the reply, as Identify is expected to report 60 bytes returned.
  reply.result.resid = 512 - 60;
  io.Queue(reply);

  // Zeroed beforehand so that nothing left over in the buffer can pass for model text after the
  // cut. The model starts at byte 54, so 60 bytes carry 60 - 54 = 6 of its characters.
  uint8_t identify[512] = {};
  uint32_t returned = 0;
  EXPECT_EQ(device.Identify(identify, &returned), status::kSuccess);
  EXPECT_EQ(returned, 60u);
  char model[41];
  GetAtaString(identify, kIdentifyModelOffset, kIdentifyModelLength, model, sizeof model);
  EXPECT_STREQ(model, "VALDRE");
}

// A refusal by the drive and a failed ioctl must reach the caller as two different codes. Each
// reply is queued just before the command that consumes it, so the order of the pairs matters.
TEST(AtaDevice, ResultsPassThroughUnchanged) {
  ScriptedDeviceIo io;
  CAtaDevice device(io);
  ASSERT_EQ(device.Open("/dev/sdz"), status::kSuccess);
  io.Queue(ScriptedReply::CheckCondition(test::DescriptorSense(0x0B, 0x00, 0x00, 0x51, 0x04)));
  EXPECT_EQ(device.StandbyImmediate(), status::kDeviceRejected);
  io.Queue(ScriptedReply::IoctlFailure(ENOTTY));
  uint8_t identify[512];
  EXPECT_EQ(device.Identify(identify), status::kPassThroughFailed);
}

}  // namespace
}  // namespace cobaltix

namespace cobaltix {
namespace {

// The serial is stored with leading spaces as well as the padding behind it, so both ends have to
// be trimmed for the comparison to hold.
TEST(DriveIdentity, ReadsModelRevisionAndSerialTrimmed) {
  uint8_t identify[512] = {};
  PutAtaString(identify, kIdentifyModelOffset, kIdentifyModelLength, "VALDREN ORLET-2T");
  PutAtaString(identify, kIdentifyRevisionOffset, kIdentifyRevisionLength, "0102");
  PutAtaString(identify, kIdentifySerialOffset, kIdentifySerialLength, "   WX12345678");
  const DriveIdentity id = ReadDriveIdentity(identify);
  EXPECT_EQ(id.model, "VALDREN ORLET-2T");
  EXPECT_EQ(id.revision, "0102");
  EXPECT_EQ(id.serial, "WX12345678");
}

// The first argument is the drive found, the second the one expected. Equal identities give an
// empty string, and a field that matches, here the model, is left out of the text.
TEST(DriveIdentity, ChangeNamesWhatDiffers) {
  const DriveIdentity chosen{"VALDREN ORLET-2T", "0102", "A1"};
  EXPECT_EQ(DescribeIdentityChange(chosen, chosen), "");
  EXPECT_EQ(DescribeIdentityChange({"VALDREN ORLET-2T", "0103", "B2"}, chosen),
            "revision \"0103\", expected \"0102\", serial number \"B2\", expected \"A1\"");
}

TEST(DriveIdentity, ChangeEscapesQuotes) {
  EXPECT_EQ(DescribeIdentityChange({"M", "R", "A\"B\\"}, {"M", "R", "C"}),
            "serial number \"A\\\"B\\\\\", expected \"C\"");
}

// Every serial a change description names is replaced; anything after a serial's label that
// does not read as its quoted values goes, so that no serial can slip through.
struct HideCase {
  const char* name;
  std::string detail;
  std::string hidden;
};

class HideSerialsInDetailTest : public testing::TestWithParam<HideCase> {};

TEST_P(HideSerialsInDetailTest, NoSerialLeft) {
  // The callback returns its input inside H(), so the expected text shows exactly which characters
  // were taken as the serial.
  const auto hash = [](const std::string& serial) { return "H(" + serial + ")"; };
  EXPECT_EQ(HideSerialsInDetail(GetParam().detail, hash), GetParam().hidden);
}

const DriveIdentity kChosen{"VALDREN ORLET-2T", "0102", "WX1"};

// In quote_in_serial the serial imitates the separator between two values, but its escaped quotes
// do not end it, so it is hashed as one. In label_in_model the label is followed by an escaped
// quote, which does not open a value, so everything after it is dropped, the real serials
// included. In second_value_cut_off the complete first value is still hashed and only the broken
// rest is hidden. The case "twice" shows that the search goes on after a serial has been replaced.
INSTANTIATE_TEST_SUITE_P(
    Cases, HideSerialsInDetailTest,
    testing::Values(
        HideCase{"no_serial", "/dev/sdb: not the chosen drive: diskseq 3, expected 2",
                 "/dev/sdb: not the chosen drive: diskseq 3, expected 2"},
        HideCase{
            "both_serials",
            "/dev/sdb: not the chosen drive: " + DescribeIdentityChange({"VALDREN ORLET-2T", "0103", "ZZ9"}, kChosen),
            "/dev/sdb: not the chosen drive: revision \"0103\", expected \"0102\", serial number \"H(ZZ9)\", "
            "expected \"H(WX1)\""},
        HideCase{"quote_in_serial", DescribeIdentityChange({"M", "R", "A\", expected \"B"}, {"M", "R", "C"}),
                 "serial number \"H(A\\\", expected \\\"B)\", expected \"H(C)\""},
        HideCase{"label_in_model", DescribeIdentityChange({"serial number \"X\"", "R", "S1"}, {"M", "R", "S2"}),
                 "model \"serial number (hidden)"},
        HideCase{"cut_off", "serial number \"WX1", "serial number (hidden)"},
        HideCase{"second_value_cut_off", "serial number \"WX1\", expected \"ZZ",
                 "serial number \"H(WX1)\", expected (hidden)"},
        HideCase{"unquoted", "serial number WX1 changed", "serial number (hidden)"},
        HideCase{"twice", "serial number \"A\"; serial number \"B\"",
                 "serial number \"H(A)\"; serial number \"H(B)\""}),
    [](const testing::TestParamInfo<HideCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cobaltix
