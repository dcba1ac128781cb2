// The bridge's SCSI answers (from a real image file), the drive model behind its ATA
// PASS-THROUGH, and the tool's command line, simulation section, FunctionFS blocks and log.
#include <gtest/gtest.h>
#include <linux/usb/functionfs.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "CommandLogFile.h"
#include "DriveDescription.h"
#include "FunctionFsControl.h"
#include "UsbDriveOptions.h"
#include "tests/support/CaseName.h"
#include "tests/tools/usb-drive/TransportFixture.h"

namespace cobaltix::usbdrive::test {
namespace {

// The range must lie within bytes; nothing checks it here, so callers rely on the answer having
// its full length.
std::string Text(const std::vector<uint8_t>& bytes, size_t at, size_t length) {
  return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
}

// An IDENTIFY string: two characters per word, the first in the high byte.
std::string AtaText(const std::vector<uint8_t>& identify, size_t word, size_t words) {
  std::string text;
  for (size_t i = 0; i < words; ++i) {
    // Words arrive little-endian, so the high byte, which holds the first character, is at the odd
    // offset. Word 27 starts at byte 54, and its first character is byte 55.
    text += static_cast<char>(identify[2 * (word + i) + 1]);
    text += static_cast<char>(identify[2 * (word + i)]);
  }
  // Strings are padded with spaces. If there is nothing but padding, find_last_not_of gives npos,
  // npos + 1 wraps to 0 and the result is empty.
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Commands a bridge answers itself, with the bytes that matter in the answer.
struct AnswerCase {
  const char* name;
  std::vector<uint8_t> cdb;
  // Zero means that the host expects no data; AnswerTest then also clears the direction flag.
  uint32_t hostLength;
  uint8_t status;
  size_t dataLength;
  std::vector<std::pair<size_t, uint8_t>> bytes;  // (offset, value) in the data
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

// Length fields leave out the bytes up to and including themselves: a standard INQUIRY of 36 bytes
// says 31, MODE SENSE(6) of 24 says 23, and MODE SENSE(10) of 28 says 26. The device id page adds
// up a page header of 4, a descriptor header of 4, the vendor padded to 8, the 14 characters of
// "Orlet Portable" and the 6 of "SER123". ModeSense6Caching asks for 4 bytes and gets 4, yet the
// length still says 23, so a host can learn how much to ask for.
const AnswerCase kAnswerCases[] = {
    {"InquiryStandard",
     {0x12, 0, 0, 0, 96, 0},
     96,
     kCswPassed,
     36,
     {{0, 0x00}, {1, 0x00}, {3, 0x02}, {4, 31}, {8, 'V'}, {16, 'O'}}},
    {"InquirySupportedPages",
     {0x12, 1, 0x00, 0, 64, 0},
     64,
     kCswPassed,
     7,
     {{1, 0x00}, {3, 3}, {4, 0x00}, {5, 0x80}, {6, 0x83}}},
    {"InquirySerialPage", {0x12, 1, 0x80, 0, 64, 0}, 64, kCswPassed, 10, {{1, 0x80}, {3, 6}, {4, 'S'}}},
    {"InquiryDeviceIdPage",
     {0x12, 1, 0x83, 0, 64, 0},
     64,
     kCswPassed,
     4 + 4 + 8 + 14 + 6,
     {{1, 0x83}, {4, 0x02}, {5, 0x01}}},
    {"InquiryUnknownPage", {0x12, 1, 0xB0, 0, 64, 0}, 64, kCswFailed, 0, {}},
    {"ReadCapacity10",
     {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     8,
     kCswPassed,
     8,
     {{3, kImageBlocks - 1}, {6, 0x02}, {7, 0x00}}},
    {"ReadCapacity16",
     {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0},
     32,
     kCswPassed,
     32,
     {{7, kImageBlocks - 1}, {10, 0x02}}},
    {"ServiceActionInOther", {0x9E, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, 32, kCswFailed, 0, {}},
    {"ModeSense6AllPages",
     {0x1A, 0, 0x3F, 0, 192, 0},
     192,
     kCswPassed,
     24,
     {{0, 23}, {2, 0x00}, {3, 0}, {4, 0x08}, {5, 0x12}}},
    {"ModeSense6Caching", {0x1A, 0, 0x08, 0, 4, 0}, 4, kCswPassed, 4, {{0, 23}}},
    {"ModeSense10Caching", {0x5A, 0, 0x08, 0, 0, 0, 0, 0, 64, 0}, 64, kCswPassed, 28, {{1, 26}, {8, 0x08}}},
    {"ModeSenseSavedValues", {0x1A, 0, 0xC8, 0, 64, 0}, 64, kCswFailed, 0, {}},
    {"ModeSenseOtherPage", {0x1A, 0, 0x1C, 0, 64, 0}, 64, kCswFailed, 0, {}},
    {"TestUnitReady", {0x00, 0, 0, 0, 0, 0}, 0, kCswPassed, 0, {}},
    {"PreventAllow", {0x1E, 0, 0, 0, 1, 0}, 0, kCswPassed, 0, {}},
    {"StartStopUnit", {0x1B, 0, 0, 0, 1, 0}, 0, kCswPassed, 0, {}},
    {"SynchronizeCache10", {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, kCswPassed, 0, {}},
    {"ReadBeyondTheEnd", {0x28, 0, 0, 0, 0, kImageBlocks - 1, 0, 0, 2, 0}, 1024, kCswFailed, 0, {}},
    {"UnknownOpcode", {0xFF, 0, 0, 0, 0, 0}, 36, kCswFailed, 0, {}},
    {"ModeSelectIsNotKnown", {0x15, 0x10, 0, 0, 12, 0}, 0, kCswFailed, 0, {}},
    {"Read10WithAShortBlock", {0x28, 0, 0, 0, 0, 1}, 512, kCswFailed, 0, {}},
};

// Each row gets a new fixture, so no sense data or image change passes from one case to the next.
class AnswerTest : public BridgeFixture, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(AnswerTest, AnswersAsABridgeDoes) {
  const AnswerCase& c = GetParam();
  std::vector<uint8_t> data;
  // All rows with data read from the device, so a length other than zero is enough to choose the
  // IN direction.
  const Csw csw = Command(c.cdb, c.hostLength, c.hostLength != 0, {}, &data);
  EXPECT_EQ(csw.status, c.status);
  // This has to stop the test on a mismatch, because the offsets below are only meaningful in an
  // answer of the expected length.
  ASSERT_EQ(data.size(), c.dataLength);
  // The residue is what the host allowed but did not get: INQUIRY with 96 allowed and 36 sent
  // leaves 60. A failed command sends nothing and leaves the full length.
  EXPECT_EQ(csw.residue, c.hostLength - c.dataLength);
  for (const auto& [at, value] : c.bytes) EXPECT_EQ(data.at(at), value) << "byte " << at;
}

INSTANTIATE_TEST_SUITE_P(Commands, AnswerTest, ::testing::ValuesIn(kAnswerCases), cobaltix::test::ReadableCaseName());

// The drive model is called kLongModel, while these strings come from the InquiryIdentity in
// MakeBridge. Vendor and product are padded with spaces to their 8 and 16 characters.
TEST_F(BridgeFixture, InquiryNamesTheBridgeNotTheDrive) {
  std::vector<uint8_t> data;
  Command({0x12, 0, 0, 0, 36, 0}, 36, true, {}, &data);
  EXPECT_EQ(Text(data, 8, 8), "VALDREN ");
  EXPECT_EQ(Text(data, 16, 16), "Orlet Portable  ");
  EXPECT_EQ(Text(data, 32, 4), "0102");
}

// A refused command leaves its sense for the REQUEST SENSE that follows; that one hands it
// over, and the next finds nothing left.
struct SenseCase {
  const char* name;
  std::vector<uint8_t> cdb;
  uint32_t hostLength;
  // Sense key, additional sense code and its qualifier. Key 0x05 is ILLEGAL REQUEST; the codes
  // tell an unknown opcode (0x20), a bad field (0x24) and an address out of range (0x21) apart.
  uint8_t key, asc, ascq;
};
void PrintTo(const SenseCase& c, std::ostream* os) { *os << c.name; }

// Blocks run from 0 to kImageBlocks - 1, so kImageBlocks is the first address outside.
// WriteOutOfRange announces no data although the command would take a block; the expected plain
// failure shows that the address is judged before the lengths are compared, which would give a
// phase error.
const SenseCase kSenseCases[] = {
    {"UnknownOpcode", {0xFF, 0, 0, 0, 0, 0}, 0, 0x05, 0x20, 0x00},
    {"InvalidField", {0x12, 1, 0xB1, 0, 64, 0}, 64, 0x05, 0x24, 0x00},
    {"LbaOutOfRange", {0x88, 0, 0, 0, 0, 0, 0, 0, 0, kImageBlocks, 0, 0, 0, 1, 0, 0}, 512, 0x05, 0x21, 0x00},
    {"WriteOutOfRange", {0x2A, 0, 0, 0, 0, kImageBlocks, 0, 0, 1, 0}, 0, 0x05, 0x21, 0x00},
};

class SenseTest : public BridgeFixture, public ::testing::WithParamInterface<SenseCase> {};

TEST_P(SenseTest, RequestSenseTellsWhyAndClears) {
  const SenseCase& c = GetParam();
  EXPECT_EQ(Command(c.cdb, c.hostLength, c.hostLength != 0).status, kCswFailed);
  std::vector<uint8_t> sense = RequestSense();
  // Fixed format has 8 bytes up to and including the additional length, which is 10 here and is
  // checked at byte 7.
  ASSERT_EQ(sense.size(), 18u);
  EXPECT_EQ(sense[0], 0x70);
  EXPECT_EQ(sense[2], c.key);
  EXPECT_EQ(sense[7], 10);
  EXPECT_EQ(sense[12], c.asc);
  EXPECT_EQ(sense[13], c.ascq);
  // The same request succeeds again, but with key 0: handing the sense over has cleared it.
  sense = RequestSense();
  EXPECT_EQ(sense[2], 0x00);
  EXPECT_EQ(sense[12], 0x00);
}

INSTANTIATE_TEST_SUITE_P(Refusals, SenseTest, ::testing::ValuesIn(kSenseCases), cobaltix::test::ReadableCaseName());

TEST_F(BridgeFixture, WritesAndReadsReachTheImage) {
  std::vector<uint8_t> pattern(3 * kBlockSize);
  // No byte of the pattern equals what the image held at that place: the difference, 6 * i + 3, is
  // odd and so never a multiple of 256. A byte left unwritten would show.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 3);
  // WRITE(10) of three blocks at LBA 5, WRITE(16) of one at the last LBA.
  EXPECT_EQ(Command({0x2A, 0, 0, 0, 0, 5, 0, 0, 3, 0}, 3 * kBlockSize, false, pattern).status, kCswPassed);
  const std::vector<uint8_t> last(kBlockSize, 0xC3);
  // The 16-byte commands hold the address in bytes 2 to 9 and the block count in bytes 10 to 13,
  // high byte first, so small values sit in bytes 9 and 13.
  EXPECT_EQ(Command({0x8A, 0, 0, 0, 0, 0, 0, 0, 0, kImageBlocks - 1, 0, 0, 0, 1, 0, 0}, kBlockSize, false, last).status,
            kCswPassed);
  // The image is read through the file descriptor, not through the bridge, so a mistake made alike
  // in writing and reading cannot hide.
  EXPECT_EQ(ImageBytes(5 * kBlockSize, pattern.size()), pattern);
  EXPECT_EQ(ImageBytes((kImageBlocks - 1) * kBlockSize, kBlockSize), last);
  // The block before is untouched.
  EXPECT_EQ(ImageBytes(4 * kBlockSize, 1)[0], static_cast<uint8_t>(4 * kBlockSize));

  std::vector<uint8_t> data;
  EXPECT_EQ(Command({0x88, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 3, 0, 0}, 3 * kBlockSize, true, {}, &data).status,
            kCswPassed);
  EXPECT_EQ(data, pattern);
  EXPECT_EQ(Command({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, kBlockSize, true, {}, &data).status, kCswPassed);
  EXPECT_EQ(data, ImageBytes(0, kBlockSize));
}

// In READ(10) a count of 0 really means no blocks, unlike READ(6), where it stands for 256. The
// command passes without a data phase.
TEST_F(BridgeFixture, ReadOfNoBlocksMovesNothing) {
  std::vector<uint8_t> data;
  const Csw csw = Command({0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, false, {}, &data);
  EXPECT_EQ(csw.status, kCswPassed);
  EXPECT_TRUE(data.empty());
}

// SAT protocol numbers before their shift: they belong in bits 1 to 4 of byte 1, so kPioIn becomes
// 0x08 there. Ata16 shifts by itself, while a block written out by hand must do it.
constexpr uint8_t kPioIn = 4, kPioOut = 5, kNonData = 3;
constexpr uint8_t kIdentifyByte2 = 0x0E;  // T_DIR in, BYT_BLOK, T_LENGTH in Count
constexpr uint8_t kDownloadByte2 = 0x06;  // BYT_BLOK, T_LENGTH in Count
// Asks for the ATA registers even after success. They can only travel as sense data, so such a
// command reports kCswFailed although the drive carried it out; the sense key tells success from
// failure.
constexpr uint8_t kCkCond = 0x20;

TEST_F(BridgeFixture, IdentifyReachesTheDriveModel) {
  std::vector<uint8_t> data;
  // ATA PASS-THROUGH (12), as the program sends IDENTIFY first.
  const std::vector<uint8_t> identify12 = {0xA1, kPioIn << 1, kIdentifyByte2, 0, 1, 0, 0, 0, 0, 0xEC, 0, 0};
  Csw csw = Command(identify12, 512, true, {}, &data);
  EXPECT_EQ(csw.status, kCswPassed);
  EXPECT_EQ(csw.residue, 0u);
  ASSERT_EQ(data.size(), 512u);
  // The model fills words 27 to 46, 40 characters, and the revision words 23 to 26, 8 characters.
  // AtaText drops the padding before the comparison.
  EXPECT_EQ(AtaText(data, 27, 20), kLongModel);
  EXPECT_EQ(AtaText(data, 23, 4), "0102");

  // With CK_COND the registers come back in descriptor-format sense.
  csw = Command(Ata16(kPioIn, kIdentifyByte2 | kCkCond, 0, 1, 0, 0xEC), 512, true, {}, &data);
  EXPECT_EQ(csw.status, kCswFailed);
  EXPECT_EQ(data.size(), 512u);
  const std::vector<uint8_t> sense = RequestSense();
  // A descriptor-format header of 8 bytes and the 14 bytes of the ATA descriptor. The descriptor
  // starts at byte 8, so its last byte, the Status register, is byte 21.
  ASSERT_EQ(sense.size(), 22u);
  EXPECT_EQ(sense[0], 0x72);
  EXPECT_EQ(sense[1], 0x01);  // RECOVERED ERROR
  EXPECT_EQ(sense[3], 0x1D);  // ATA pass-through information available
  EXPECT_EQ(sense[8], 0x09);
  EXPECT_EQ(sense[21], 0x50);  // Status: DRDY, DSC
}

TEST_F(BridgeFixture, ABridgeWithoutSatRefusesPassThrough) {
  SimDiskConfig config;
  config.sat = false;
  // SetUp has already built a bridge with default settings; this replaces it before the first
  // command is sent.
  MakeBridge(config);
  EXPECT_EQ(Command(Ata16(kPioIn, kIdentifyByte2, 0, 1, 0, 0xEC), 512, true).status, kCswFailed);
  const std::vector<uint8_t> sense = RequestSense();
  // No ATA registers exist to report, so the sense has the fixed form, with the key in byte 2
  // rather than byte 1.
  ASSERT_EQ(sense.size(), 18u);
  EXPECT_EQ(sense[0], 0x70);
  EXPECT_EQ(sense[2], 0x05);
  EXPECT_EQ(sense[12], 0x20);
  EXPECT_EQ(sense[13], 0x00);
  // Its own commands still work.
  EXPECT_EQ(Command({0x00, 0, 0, 0, 0, 0}, 0, false).status, kCswPassed);
}

// DOWNLOAD MICROCODE with offsets, 128 blocks a segment, as the program sends it.
std::vector<uint8_t> Segment(uint32_t offsetBlocks) {
  // The block offset goes into the middle and high LBA registers, hence the shift by 8: offset 128
  // gives 0x8000, so LBA Mid is 0x80. The low register stays 0, as it holds the upper part of the
  // block count, and 128 fits into Count.
  return Ata16(kPioOut, kDownloadByte2 | kCkCond, 0x03, 128, offsetBlocks << 8, 0x92);
}

TEST_F(BridgeFixture, DownloadMicrocodeThroughTheModelBringsTheNewRevision) {
  SimDiskConfig config;
  // 256 blocks are exactly two segments of 128, so the second one completes the image.
  config.imageBlocks = 256;
  config.newRevision = "0105";
  MakeBridge(config);
  const std::vector<uint8_t> segment(128 * kBlockSize, 0x11);
  EXPECT_EQ(Command(Segment(0), segment.size(), false, segment).status, kCswFailed);  // CK_COND: registers
  std::vector<uint8_t> sense = RequestSense();
  EXPECT_EQ(sense[0], 0x72);
  // The descriptor starts at byte 8 and has Count at its offset 5. This is where the drive tells
  // how far the download has come.
  EXPECT_EQ(sense[8 + 5], 0x01);  // Count: more segments expected
  EXPECT_EQ(Command(Segment(128), segment.size(), false, segment).status, kCswFailed);
  sense = RequestSense();
  EXPECT_EQ(sense[8 + 5], 0x02);  // Count: image applied
  EXPECT_EQ(m_drive->SegmentsReceived(), 2u);

  std::vector<uint8_t> data;
  // The revision is read through a fresh IDENTIFY, as a host would do it, so the new value has to
  // have reached the drive's own data.
  Command(Ata16(kPioIn, kIdentifyByte2, 0, 1, 0, 0xEC), 512, true, {}, &data);
  EXPECT_EQ(AtaText(data, 23, 4), "0105");
  EXPECT_EQ(Command(Ata16(kNonData, 0x20, 0, 0, 0, 0xE0), 0, false).status, kCswFailed);  // STANDBY, CK_COND
}

TEST_F(BridgeFixture, ARejectedSegmentIsAbortedWithTheDriveRegisters) {
  SimDiskConfig config;
  config.imageBlocks = 256;
  // Segments count from 1, so the one at offset 0 is accepted and the one at offset 128 is
  // rejected.
  config.rejectSegment = 2;
  MakeBridge(config);
  const std::vector<uint8_t> segment(128 * kBlockSize, 0x22);
  Command(Segment(0), segment.size(), false, segment);
  RequestSense();
  const Csw csw = Command(Segment(128), segment.size(), false, segment);
  EXPECT_EQ(csw.status, kCswFailed);
  // The whole 128 * 512 = 65536 bytes count as residue, although the bridge did receive them: the
  // residue tells what the command used, not what crossed the bus.
  EXPECT_EQ(csw.residue, segment.size());                           // the drive took none of it
  EXPECT_EQ(m_host.Events(), (std::vector<std::string>{"in 13"}));  // all data was received: no halt
  const std::vector<uint8_t> sense = RequestSense();
  // Descriptor-format sense has its key in byte 1. Key 0x0B separates this failure from the 0x01
  // that CK_COND causes after success.
  EXPECT_EQ(sense[1], 0x0B);       // ABORTED COMMAND
  EXPECT_EQ(sense[8 + 3], 0x04);   // Error: ABRT
  EXPECT_EQ(sense[8 + 13], 0x51);  // Status: DRDY, DSC, ERR
}

// A command from the host between the two segments of a download, on a drive that abandons
// the download when anything else reaches it.
struct InterruptCase {
  const char* name;
  bool abandonOnInterrupt;
  std::vector<uint8_t> cdb;
  uint32_t hostLength;
  // Whether the second segment is expected to fail. It needs both the drive setting and a command
  // that reaches the drive.
  bool abandons;
};
void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

// The last row repeats the first command with the setting off, which shows that the setting, not
// the IDENTIFY, ends the download.
const InterruptCase kInterruptCases[] = {
    {"Identify", true, Ata16(kPioIn, kIdentifyByte2, 0, 1, 0, 0xEC), 512, true},
    // The bridge reads the medium and flushes the cache with ATA commands to the drive.
    {"Read", true, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512, true},
    {"SynchronizeCache", true, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, true},
    // What the bridge answers itself never reaches the drive.
    {"Inquiry", true, {0x12, 0, 0, 0, 36, 0}, 36, false},
    {"TestUnitReady", true, {0x00, 0, 0, 0, 0, 0}, 0, false},
    {"ReadOfNoBlocks", true, {0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, false},
    {"IdentifyWithoutTheKey", false, Ata16(kPioIn, kIdentifyByte2, 0, 1, 0, 0xEC), 512, false},
};

class InterruptTest : public BridgeFixture, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(InterruptTest, TheNextSegmentIsRefusedWhenTheDriveAbandoned) {
  const InterruptCase& c = GetParam();
  SimDiskConfig config;
  config.imageBlocks = 256;
  config.newRevision = "0105";
  config.abandonOnInterrupt = c.abandonOnInterrupt;
  MakeBridge(config);
  const std::vector<uint8_t> segment(128 * kBlockSize, 0x44);
  Command(Segment(0), segment.size(), false, segment);
  // Makes sure a download is really under way. REQUEST SENSE also comes between the segments in
  // every row, so the rows that finish the download show that the bridge answers it without the
  // drive.
  ASSERT_EQ(RequestSense()[8 + 5], 0x01);  // Count: more segments expected
  // No row sets CK_COND, so success shows as kCswPassed here, unlike for the segments around it.
  EXPECT_EQ(Command(c.cdb, c.hostLength, c.hostLength != 0).status, kCswPassed) << "the command itself is served";

  // The status would be kCswFailed in both outcomes because Segment sets CK_COND; only the sense
  // read next tells them apart.
  Command(Segment(128), segment.size(), false, segment);
  const std::vector<uint8_t> sense = RequestSense();
  ASSERT_EQ(sense.size(), 22u);
  if (c.abandons) {
    EXPECT_EQ(sense[1], 0x0B);       // ABORTED COMMAND
    EXPECT_EQ(sense[8 + 3], 0x04);   // Error: ABRT
    EXPECT_EQ(sense[8 + 13], 0x51);  // Status: DRDY, DSC, ERR
    // The revision is asked of the model directly, so that no further command goes through the
    // bridge. It must not change when the image was left incomplete.
    EXPECT_EQ(m_drive->Revision(), "0102");
  } else {
    EXPECT_EQ(sense[1], 0x01);      // RECOVERED ERROR: CK_COND's registers
    EXPECT_EQ(sense[8 + 5], 0x02);  // Count: image applied
    EXPECT_EQ(m_drive->Revision(), "0105");
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, InterruptTest, ::testing::ValuesIn(kInterruptCases),
                         cobaltix::test::ReadableCaseName());

TEST_F(BridgeFixture, ADetachingDriveIsSeenAfterItsSegment) {
  SimDiskConfig config;
  config.imageBlocks = 256;
  // The drive goes away after the first of two segments, in the middle of the download.
  config.detachAfterSegment = 1;
  MakeBridge(config);
  const std::vector<uint8_t> segment(128 * kBlockSize, 0x33);
  Command(Segment(0), segment.size(), false, segment);
  EXPECT_TRUE(m_target->DriveDetached());
  // Should the host still reach the bridge, the drive behind it does not answer.
  EXPECT_EQ(Command(Ata16(kPioIn, kIdentifyByte2, 0, 1, 0, 0xEC), 512, true).status, kCswFailed);
  // The key is in byte 2 because this is fixed-format sense: a drive that is gone has no registers
  // to return.
  EXPECT_EQ(RequestSense()[2], 0x02);  // NOT READY
}

TEST_F(BridgeFixture, ABlockThatContradictsTheHostIsRefusedByTheModel) {
  // IDENTIFY announcing one block while the host expects two.
  EXPECT_EQ(Command(Ata16(kPioIn, kIdentifyByte2, 0, 1, 0, 0xEC), 1024, true).status, kCswFailed);
  const std::vector<uint8_t> sense = RequestSense();
  EXPECT_EQ(sense[2], 0x05);
  EXPECT_EQ(sense[12], 0x24);
}

// The command line.
struct OptionsCase {
  const char* name;
  std::vector<std::string> args;
  bool ok;
  // The full text expected, compared exactly; empty for a command line that is accepted.
  const char* error;
};
void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.name; }

// Only --simulation and --backing are required. "1x" shows that digits followed by other
// characters do not count as a number, and ValueMissing ends right after an option that takes a
// value.
const OptionsCase kOptionsCases[] = {
    {"Least", {"--simulation", "s.ini", "--backing", "b.img"}, true, ""},
    {"Every", {"--simulation", "s.ini", "--disk", "3", "--backing", "b.img", "--log", "l", "--udc", "u"}, true, ""},
    {"NoSimulation", {"--backing", "b.img"}, false, "--simulation FILE is needed"},
    {"NoBacking", {"--simulation", "s.ini"}, false, "--backing IMAGE is needed"},
    {"Unknown", {"--simulation", "s.ini", "--backing", "b", "--fast"}, false, "unknown argument --fast"},
    {"DiskNotANumber",
     {"--simulation", "s.ini", "--backing", "b", "--disk", "1x"},
     false,
     "--disk needs a number, not 1x"},
    {"ValueMissing", {"--simulation", "s.ini", "--backing"}, false, "--backing needs a value"},
};

class OptionsTest : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(OptionsTest, ParsesTheCommandLine) {
  const OptionsCase& c = GetParam();
  std::string error;
  const std::optional<UsbDriveOptions> options = UsbDriveOptions::Parse(c.args, &error);
  EXPECT_EQ(options.has_value(), c.ok) << error;
  EXPECT_EQ(error, c.error);
}

INSTANTIATE_TEST_SUITE_P(Cases, OptionsTest, ::testing::ValuesIn(kOptionsCases), cobaltix::test::ReadableCaseName());

// The options come in another order than in the table above and each value is different, so a
// value stored in the wrong field or found by position would show.
TEST(UsbDriveOptionsTest, EveryValueLandsInItsField) {
  std::string error;
  const auto o = UsbDriveOptions::Parse(
      {"--udc", "dummy_udc.0", "--log", "l.txt", "--backing", "b.img", "--disk", "2", "--simulation", "s.ini"}, &error);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->simulation, "s.ini");
  EXPECT_EQ(o->backing, "b.img");
  EXPECT_EQ(o->log, "l.txt");
  EXPECT_EQ(o->udc, "dummy_udc.0");
  EXPECT_EQ(o->disk, 2u);
}

TEST(DriveDescriptionTest, TheSectionAndTheBridgeStrings) {
  cobaltix::test::TempDir dir;
  // Disk0 has to be passed over when section 4 is asked for, and Disk5 has no Vid. Disk4 holds
  // values that loading must override or cut: the bus, the transfer limit and the long names.
  const std::string file =
      dir.Write("s.ini",
                "[Disk0]\nVid=0BC2\nModel=OTHER\nDevicePath=/dev/sdb\n"
                "[Disk4]\nVid=3A7C\nPid=2001\nFriendlyName=VALDREN Orlet Portable Drive USB Device\n"
                "DevicePath=/dev/sdz\nModel=VALDREN ORLET-2T PORTABLE\nRevision=0102ABC\nSerial=WX123\nBus=ata\n"
                "MaxTransferBytes=4096\nRemovable=1\n"
                "[Disk5]\nModel=NO VENDOR\nDevicePath=/dev/sdd\n");
  std::string error;
  std::optional<SimDiskConfig> config = LoadDriveSection(file, 4, &error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->vid, 0x3A7C);
  EXPECT_TRUE(config->usbBus);                      // always behind the bridge
  EXPECT_EQ(config->maxTransferBytes, UINT32_MAX);  // the kernel's queue decides
  const InquiryIdentity inquiry = InquiryOf(*config);
  EXPECT_EQ(inquiry.vendor, "VALDREN");
  // The vendor is taken off the friendly name, and the rest, "Orlet Portable Drive USB Device", is
  // cut to the 16 characters of the INQUIRY field. The revision is likewise cut from 0102ABC to 4.
  EXPECT_EQ(inquiry.product, "Orlet Portable D");
  EXPECT_EQ(inquiry.revision, "0102");
  EXPECT_EQ(inquiry.serial, "WX123");
  EXPECT_TRUE(inquiry.removable);

  // Without a number the loader picks a section itself, here Disk0, the first in the file. In the
  // next file the only section is Disk2, so index 2 shows that the number comes from the section's
  // name.
  config = LoadDriveSection(file, std::nullopt, &error);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->model, "OTHER");
  // The kernel names the disk: a section without a device path is a drive all the same.
  const std::string unnamed = dir.Write("unnamed.ini", "[Disk2]\nVid=3A7C\nModel=VALDREN ORLET-2T\n");
  config = LoadDriveSection(unnamed, std::nullopt, &error);
  ASSERT_TRUE(config) << error;
  EXPECT_EQ(config->index, 2u);
  // Each failure gives a message that names the section or file concerned. The checks look for a
  // part of the text, so the words around it may change.
  EXPECT_FALSE(LoadDriveSection(file, 5, &error));
  EXPECT_NE(error.find("[Disk5] names no USB vendor"), std::string::npos) << error;
  EXPECT_FALSE(LoadDriveSection(file, 9, &error));
  EXPECT_NE(error.find("no [Disk9] section"), std::string::npos) << error;
  EXPECT_FALSE(LoadDriveSection(dir / "missing.ini", std::nullopt, &error));
  EXPECT_NE(error.find("missing.ini"), std::string::npos) << error;
}

TEST(FunctionFsBlocksTest, LengthsAreExact) {
  const std::vector<uint8_t> descriptors = FunctionFsControl::DescriptorBlock();
  ASSERT_GE(descriptors.size(), 20u);
  // The length field is little-endian and counts the whole block, header included. The kernel
  // refuses a block whose length does not match what is written.
  EXPECT_EQ(descriptors[4] | descriptors[5] << 8, static_cast<int>(descriptors.size()));
  // Header 12 + two counts 8 + per speed: interface 9 + endpoints 2 x 7.
  EXPECT_EQ(descriptors.size(), 12u + 8u + 2u * (9u + 14u));
  // The first interface descriptor starts at byte 20, after the header and the counts, with class,
  // subclass and protocol at its offsets 5 to 7. One speed takes 23 bytes, so the high-speed set
  // starts at 43; past its interface descriptor of 9, the first endpoint has its packet size at
  // offset 4, which is byte 56.
  EXPECT_EQ(descriptors[20 + 5], 0x08);  // mass storage
  EXPECT_EQ(descriptors[20 + 6], 0x06);  // SCSI transparent
  EXPECT_EQ(descriptors[20 + 7], 0x50);  // Bulk-Only
  // The high-speed endpoints take 512-byte packets.
  EXPECT_EQ(descriptors[20 + 23 + 9 + 4] | descriptors[20 + 23 + 9 + 5] << 8, 512);

  const std::vector<uint8_t> strings = FunctionFsControl::StringBlock();
  EXPECT_EQ(strings[4] | strings[5] << 8, static_cast<int>(strings.size()));
  EXPECT_EQ(strings.back(), 0);  // the last string's NUL ends the block
  // Exactly one NUL at the end: a second one would be an extra byte counted in the length.
  EXPECT_NE(strings[strings.size() - 2], 0);
}

// ep0 on one end of a socket pair: the events go in, the answers come out in order.
TEST(FunctionFsControlTest, AnswersGetMaxLunAndTheReset) {
  int fds[2];
  // SOCK_SEQPACKET keeps message borders, so each read gets one whole event, as on ep0; a stream
  // socket could join several.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
  auto setup = [](uint8_t type, uint8_t request, uint16_t length) {
    usb_functionfs_event event{};
    event.type = FUNCTIONFS_SETUP;
    event.u.setup.bRequestType = type;
    event.u.setup.bRequest = request;
    event.u.setup.wLength = length;
    return event;
  };
  usb_functionfs_event enable{};
  enable.type = FUNCTIONFS_ENABLE;
  // 0xA1 is a class request to the interface that reads, with 0xFE for GET MAX LUN; 0x21 is the
  // same without reading, with 0xFF for the Bulk-Only reset. The enable event comes first and must
  // neither be answered nor count as a reset.
  const usb_functionfs_event events[] = {enable, setup(0xA1, 0xFE, 1), setup(0x21, 0xFF, 0)};
  for (const usb_functionfs_event& e : events) ASSERT_EQ(::write(fds[1], &e, sizeof e), static_cast<ssize_t>(sizeof e));
  ::shutdown(fds[1], SHUT_WR);
  int resets = 0;
  std::atomic<bool> stop{false};
  FunctionFsControl control(fds[0]);
  // Serve runs on this thread, so all events had to be queued beforehand. The shutdown above lets
  // it meet the end of the input; with the writing side open it would wait for another event.
  control.Serve(stop, [&] { ++resets; });  // returns when the events run out
  EXPECT_EQ(resets, 1);
  // The start value differs from the expected 0, and the buffer is larger than the answer, so a
  // longer reply would show in the count that read returns.
  uint8_t answer[4] = {0xEE};
  EXPECT_EQ(::read(fds[1], answer, sizeof answer), 1);  // GET MAX LUN: one byte
  EXPECT_EQ(answer[0], 0);                              // one unit: LUN 0 is the highest
  ::close(fds[1]);
}

TEST(CommandLogFileTest, HoldsLinesUntilTheDiskHasItsName) {
  cobaltix::test::TempDir dir;
  const std::string path = dir / "drive.log";
  {
    // The inner block destroys the log before the last check, so the file is read after the log is
    // finished with it.
    CommandLogFile log;
    ASSERT_TRUE(log.Open(path));
    const uint8_t inquiry[] = {0x12, 0, 0, 0, 0x24, 0};
    log.Record(inquiry, 36);
    EXPECT_EQ(cobaltix::test::ReadFile(path), "");
    // The waiting line is written with this name too, ahead of later ones: the expected text
    // starts both lines with /dev/sdc and keeps the order of the Record calls.
    log.SetDevicePath("/dev/sdc");
    const uint8_t tur[] = {0x00, 0, 0, 0, 0, 0};
    log.Record(tur, 0);
  }
  // Fields are separated by tabs: the device, the command bytes in hex and the data length in
  // decimal. The 0x24 in the INQUIRY block and the 36 at the end of its line are the same number.
  EXPECT_EQ(cobaltix::test::ReadFile(path), "/dev/sdc\t12 00 00 00 24 00\t36\n/dev/sdc\t00 00 00 00 00 00\t0\n");
}

}  // namespace
}  // namespace cobaltix::usbdrive::test
