// The simulated drive answers command blocks the way a USB SAT bridge, the kernel's own SAT
// layer and an ATA drive answer them. Blocks are written out byte for byte.
#include "platform/sim/SimDrive.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <vector>

#include "common/Sha256.h"

namespace cobaltix {
namespace {

enum class Kind { UsbSat, UsbNoSat, Ata };

SimDiskConfig MakeConfig(Kind kind) {
  SimDiskConfig c;
  c.vid = 0x3A7C;
  c.pid = 0x2001;
  c.devicePath = "/dev/sdb";
  c.model = "VALDREN ORLET-2T";
  c.revision = "0102";
  c.newRevision = "0105";
  // Only Ata clears usbBus, and only UsbNoSat clears sat. A direct disk therefore keeps sat set,
  // because there the kernel's layer does the translation.
  c.usbBus = kind != Kind::Ata;
  c.sat = kind != Kind::UsbNoSat;
  return c;
}

// One request with its own data buffer.
struct Request {
  // scsi.data points into this object's own buffer, so a copied Request would still point at the
  // source's bytes. Hand requests on by reference, as Send does.
  ScsiRequest scsi;
  std::vector<uint8_t> buffer;

  Request(std::initializer_list<uint8_t> cdb, ScsiDirection direction, uint32_t length) {
    std::copy(cdb.begin(), cdb.end(), scsi.cdb);
    scsi.cdbLength = static_cast<uint8_t>(cdb.size());
    scsi.direction = direction;
    // The buffer gets its final size before its address is taken; resizing it later could leave
    // scsi.data dangling.
    buffer.assign(length, 0);
    scsi.data = length ? buffer.data() : nullptr;
    scsi.dataLength = length;
    scsi.timeoutMs = 70000;
  }
};

constexpr auto kIn = ScsiDirection::FromDevice;
constexpr auto kOut = ScsiDirection::ToDevice;
constexpr auto kNone = ScsiDirection::None;

// IDENTIFY DEVICE as a USB SAT block and as the direct form (CK_COND, Count 0).
#define IDENTIFY_SAT 0xA1, 0x08, 0x0E, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xEC, 0x00, 0x00
// Byte 2 is 0x2E: 0x20 is CK_COND, 0x08 reads from the device, 0x04 counts in blocks and 0x02
// takes the length from Count. Without 0x20 it is the 0x0E of the SAT form. In this 16-byte block
// the ATA command sits at byte 14, in the 12-byte one at byte 9.
#define IDENTIFY_DIRECT 0x85, 0x08, 0x2E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xEC, 0x00
#define STANDBY_SAT 0xA1, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0xE0, 0x00, 0x00
// Protocol 15 shifted left by one, plus EXTEND, gives 0x1F. It asks for the registers of the
// previous command and runs no ATA command itself.
#define READ_BACK 0x85, 0x1F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0

// A DOWNLOAD MICROCODE segment, SAT form: count blocks at block offset.
Request Segment(uint16_t count, uint16_t offset, uint8_t subcommand = 0x03, uint8_t byte2 = 0x06) {
  // The command splits its numbers over registers: the low byte of the block count goes into Count
  // (byte 6) and the high byte into LBA Low (byte 8), while the offset takes LBA Mid (byte 10) and
  // LBA High (byte 12). Offset 256 thus gives byte 10 = 0 and byte 12 = 1. Passing 0x26 as byte2
  // adds CK_COND for the direct form.
  return Request(
      {0x85, 0x0B, byte2, 0x00, subcommand, 0x00, static_cast<uint8_t>(count), 0x00, static_cast<uint8_t>(count >> 8),
       0x00, static_cast<uint8_t>(offset), 0x00, static_cast<uint8_t>(offset >> 8), 0xE0, 0x92, 0x00},
      kOut, count * 512u);
}

// What comes back: status, sense format, key, ASC/ASCQ, the returned ATA Status and Error
// (from the descriptor, -1 when none) and the residue.
struct Expect {
  // The defaults describe a plain GOOD answer with no sense data and nothing left over, so kGood
  // needs no values.
  bool requestFailed = false;
  int error = 0;
  uint8_t status = 0;
  uint8_t format = 0;
  uint8_t key = 0;
  uint8_t asc = 0;
  uint8_t ascq = 0;
  int ataStatus = -1;
  int ataError = -1;
  int32_t resid = 0;
};

struct BlockCase {
  const char* name;
  Kind kind;
  // Its size becomes cdbLength, so a case can also test a wrong length, such as a 0xA1 block of
  // sixteen bytes or an empty one.
  std::vector<uint8_t> cdb;
  ScsiDirection direction;
  uint32_t length;
  Expect expect;
};

std::ostream& operator<<(std::ostream& os, const BlockCase& c) { return os << c.name; }

const Expect kGood{};
// A block refused before it reaches the drive: fixed-format sense, no ATA registers, and a residue
// equal to the whole buffer because no data moved.
Expect IllegalRequest(uint8_t asc, int32_t resid) { return {false, 0, 2, 0x70, 0x05, asc, 0x00, -1, -1, resid}; }
// The drive itself refused the command: descriptor sense with ABORTED COMMAND, Status 0x51 (ERR
// set) and Error 0x04 (ABRT).
Expect Aborted(int32_t resid) { return {false, 0, 2, 0x72, 0x0B, 0x00, 0x00, 0x51, 0x04, resid}; }
// This is success, although it arrives as CHECK CONDITION: CK_COND asked for the registers, and
// they come with RECOVERED ERROR and ASC/ASCQ 00/1D. The data has moved in full, so the residue is
// 0.
Expect InfoAvailable(uint8_t ataStatus) { return {false, 0, 2, 0x72, 0x01, 0x00, 0x1D, ataStatus, 0x00, 0}; }
// The request failed as a whole with an errno value, so there is no SCSI status or sense to
// compare.
Expect Failed(int error) { return {true, error, 0, 0, 0, 0, 0, -1, -1, 0}; }

class BlockTable : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockTable, AnswersLikeTheRealPart) {
  const BlockCase& c = GetParam();
  SimDiskConfig config = MakeConfig(c.kind);
  // 122880 bytes are 240 blocks. TransferAtMaximum sends exactly 240 and must pass;
  // TransferAboveMaximum sends 241 and must fail with EINVAL.
  config.maxTransferBytes = 122880;
  SimDrive drive(config);
  // The constructor takes an initializer list, which cannot be made from the case's vector, so the
  // block is copied in afterwards and cdbLength must be set by hand.
  Request r({}, c.direction, c.length);
  std::copy(c.cdb.begin(), c.cdb.end(), r.scsi.cdb);
  r.scsi.cdbLength = static_cast<uint8_t>(c.cdb.size());

  ScsiResult result = drive.Execute(r.scsi);

  const Expect& e = c.expect;
  ASSERT_EQ(result.requestFailed, e.requestFailed);
  if (e.requestFailed) {
    EXPECT_EQ(result.error, e.error);
    return;
  }
  EXPECT_EQ(result.scsiStatus, e.status);
  EXPECT_EQ(result.resid, e.resid);
  // GOOD must come without any sense data or driver status, so the sense buffer is not looked at.
  if (e.status == 0) {
    EXPECT_EQ(result.senseLength, 0);
    EXPECT_EQ(result.driverStatus, 0);
    return;
  }
  EXPECT_EQ(result.driverStatus, 0x08) << "the kernel reports DRIVER_SENSE with CHECK CONDITION";
  const uint8_t* s = r.scsi.sense;
  // The format decides where every later field lies, so a mismatch ends the test here.
  ASSERT_EQ(s[0], e.format);
  if (e.format == 0x70) {
    EXPECT_EQ(result.senseLength, 18);
    EXPECT_EQ(s[2] & 0x0F, e.key);
    EXPECT_EQ(s[12], e.asc);
    EXPECT_EQ(s[13], e.ascq);
  } else {
    // Eight header bytes and one 14-byte ATA status descriptor make 22. Byte 7 holds the 14 that
    // follow the header; the descriptor starts at byte 8 with its code 0x09 and its own remaining
    // length 0x0C.
    EXPECT_EQ(result.senseLength, 22);
    EXPECT_EQ(s[1], e.key);
    EXPECT_EQ(s[2], e.asc);
    EXPECT_EQ(s[3], e.ascq);
    EXPECT_EQ(s[7], 14);
    EXPECT_EQ(s[8], 0x09);
    EXPECT_EQ(s[9], 0x0C);
    // Status is byte 13 of the descriptor and Error is byte 3, so with the header they sit at 8 +
    // 13 = 21 and 8 + 3 = 11.
    EXPECT_EQ(s[21], e.ataStatus);
    EXPECT_EQ(s[11], e.ataError);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Sim, BlockTable, ::testing::Values(
  BlockCase{"IdentifySat", Kind::UsbSat, {IDENTIFY_SAT}, kIn, 512, kGood},
  BlockCase{"IdentifyDirectCkCond", Kind::Ata, {IDENTIFY_DIRECT}, kIn, 512, InfoAvailable(0x50)},
  BlockCase{"IdentifySatCkCond", Kind::UsbSat, {0xA1, 0x08, 0x2E, 0, 1, 0, 0, 0, 0, 0xEC, 0, 0}, kIn, 512, InfoAvailable(0x50)},
  BlockCase{"IdentifyDirectWithoutCkCond", Kind::Ata, {0x85, 0x08, 0x0E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0}, kIn, 512, kGood},
  BlockCase{"Identify16WithExtendSat", Kind::UsbSat, {0x85, 0x09, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0}, kIn, 512, kGood},
  BlockCase{"WrongTDir", Kind::UsbSat, {0xA1, 0x08, 0x06, 0, 1, 0, 0, 0, 0, 0xEC, 0, 0}, kIn, 512, IllegalRequest(0x24, 512)},
  BlockCase{"WrongTDirDirect", Kind::Ata, {0x85, 0x08, 0x26, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0}, kIn, 512, IllegalRequest(0x24, 512)},
  BlockCase{"TLengthInFeaturesHoldingZero", Kind::UsbSat, {0xA1, 0x08, 0x0D, 0, 1, 0, 0, 0, 0, 0xEC, 0, 0}, kIn, 512, IllegalRequest(0x24, 512)},
  BlockCase{"TLengthZeroWithData", Kind::Ata, {0x85, 0x08, 0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0}, kIn, 512, IllegalRequest(0x24, 512)},
  BlockCase{"BytesInsteadOfBlocks", Kind::UsbSat, {0xA1, 0x08, 0x0A, 0, 1, 0, 0, 0, 0, 0xEC, 0, 0}, kIn, 512, IllegalRequest(0x24, 512)},
  BlockCase{"LengthAboveCount", Kind::UsbSat, {IDENTIFY_SAT}, kIn, 1024, IllegalRequest(0x24, 1024)},
  BlockCase{"DirectIdentifyOfTwoBlocksAborts", Kind::Ata, {IDENTIFY_DIRECT}, kIn, 1024, Aborted(1024)},
  BlockCase{"PioOutProtocolReadingData", Kind::UsbSat, {0xA1, 0x0A, 0x0E, 0, 1, 0, 0, 0, 0, 0xEC, 0, 0}, kIn, 512, IllegalRequest(0x24, 512)},
  BlockCase{"DataProtocolWithoutData", Kind::UsbSat, {IDENTIFY_SAT}, kNone, 0, IllegalRequest(0x24, 0)},
  BlockCase{"IdentifyAsDmaAborts", Kind::UsbSat, {0xA1, 0x0C, 0x0E, 0, 1, 0, 0, 0, 0, 0xEC, 0, 0}, kIn, 512, Aborted(512)},
  BlockCase{"ExtendIn12ByteBlock", Kind::UsbSat, {0xA1, 0x09, 0x0E, 0, 1, 0, 0, 0, 0, 0xEC, 0, 0}, kIn, 512, IllegalRequest(0x24, 512)},
  BlockCase{"MultipleCount", Kind::UsbSat, {0xA1, 0x28, 0x0E, 0, 1, 0, 0, 0, 0, 0xEC, 0, 0}, kIn, 512, IllegalRequest(0x24, 512)},
  BlockCase{"HardResetProtocol", Kind::UsbSat, {0xA1, 0x00, 0x00, 0, 0, 0, 0, 0, 0xA0, 0xE0, 0, 0}, kNone, 0, IllegalRequest(0x24, 0)},
  BlockCase{"A1WithSixteenBytes", Kind::UsbSat, {0xA1, 0x08, 0x0E, 0, 1, 0, 0, 0, 0, 0xEC, 0, 0, 0, 0, 0, 0}, kIn, 512, IllegalRequest(0x24, 512)},
  BlockCase{"UnknownOpcode", Kind::UsbSat, {0x12, 0x00, 0x00, 0x00, 0x24, 0x00}, kIn, 36, IllegalRequest(0x20, 36)},
  BlockCase{"UnknownOpcodeDirect", Kind::Ata, {0x12, 0x00, 0x00, 0x00, 0x24, 0x00}, kIn, 36, IllegalRequest(0x20, 36)},
  BlockCase{"NoSatIdentify", Kind::UsbNoSat, {IDENTIFY_SAT}, kIn, 512, IllegalRequest(0x20, 512)},
  BlockCase{"NoSatDownload", Kind::UsbNoSat, {0x85, 0x0B, 0x06, 0, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0xE0, 0x92, 0}, kOut, 512, IllegalRequest(0x20, 512)},
  BlockCase{"NoSatReadBack", Kind::UsbNoSat, {READ_BACK}, kIn, 14, IllegalRequest(0x20, 14)},
  BlockCase{"StandbySat", Kind::UsbSat, {STANDBY_SAT}, kNone, 0, kGood},
  BlockCase{"StandbyDirect", Kind::Ata, {0x85, 0x06, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0xE0, 0}, kNone, 0, InfoAvailable(0x50)},
  BlockCase{"StandbyWithLengthField", Kind::UsbSat, {0xA1, 0x06, 0x02, 0, 0, 0, 0, 0, 0xA0, 0xE0, 0, 0}, kNone, 0, IllegalRequest(0x24, 0)},
  BlockCase{"NonDataWithData", Kind::Ata, {0x85, 0x06, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0xE0, 0}, kIn, 512, IllegalRequest(0x24, 512)},
  BlockCase{"UnknownAtaCommand", Kind::UsbSat, {0xA1, 0x06, 0x00, 0, 0, 0, 0, 0, 0xA0, 0xE5, 0, 0}, kNone, 0, Aborted(0)},
  BlockCase{"UnknownAtaCommandDirect", Kind::Ata, {0x85, 0x06, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0xE5, 0}, kNone, 0, Aborted(0)},
  BlockCase{"DownloadBadSubcommand", Kind::UsbSat, {0x85, 0x0B, 0x06, 0, 0x05, 0, 1, 0, 0, 0, 0, 0, 0, 0xE0, 0x92, 0}, kOut, 512, Aborted(512)},
  BlockCase{"DownloadSegmentAboveMaximum", Kind::UsbSat, {0x85, 0x0B, 0x06, 0, 0x03, 0, 129, 0, 0, 0, 0, 0, 0, 0xE0, 0x92, 0}, kOut, 129 * 512, Aborted(129 * 512)},
  BlockCase{"DownloadZeroBlocks", Kind::Ata, {0x85, 0x0B, 0x26, 0, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0x92, 0}, kOut, 512, Aborted(512)},
  BlockCase{"DownloadFirstSegmentDirect", Kind::Ata, {0x85, 0x0B, 0x26, 0, 0x03, 0, 0x80, 0, 0, 0, 0, 0, 0, 0xE0, 0x92, 0}, kOut, 65536, InfoAvailable(0x50)},
  BlockCase{"DownloadWithDataIn", Kind::UsbSat, {0x85, 0x0B, 0x0E, 0, 0x03, 0, 1, 0, 0, 0, 0, 0, 0, 0xE0, 0x92, 0}, kIn, 512, IllegalRequest(0x24, 512)},
  BlockCase{"TransferAtMaximum", Kind::UsbSat, {0x85, 0x0B, 0x06, 0, 0x07, 0, 240, 0, 0, 0, 0, 0, 0, 0xE0, 0x92, 0}, kOut, 240 * 512, kGood},
  BlockCase{"TransferAboveMaximum", Kind::UsbSat, {0x85, 0x0B, 0x06, 0, 0x07, 0, 241, 0, 0, 0, 0, 0, 0, 0xE0, 0x92, 0}, kOut, 241 * 512, Failed(EINVAL)},
  BlockCase{"ReadBackOnDirectDisk", Kind::Ata, {READ_BACK}, kIn, 14, IllegalRequest(0x24, 14)},
  BlockCase{"ReadBackWithoutDataIn", Kind::UsbSat, {READ_BACK}, kNone, 0, IllegalRequest(0x24, 0)},
  BlockCase{"EmptyBlock", Kind::UsbSat, {}, kNone, 0, Failed(EINVAL)}
), [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });
// clang-format on

ScsiResult Send(SimDrive& drive, Request& r) { return drive.Execute(r.scsi); }

// The registers of the last command through RETURN RESPONSE INFORMATION.
std::vector<uint8_t> ReadBack(SimDrive& drive) {
  // The 14 bytes are the same descriptor that sense data carries, without the eight-byte header:
  // Error at 3, Count at 5, Status at 13. Tests can call this between segments, because the
  // request is answered without reaching the drive and leaves a running download alone.
  Request r({READ_BACK}, kIn, 14);
  ScsiResult result = drive.Execute(r.scsi);
  EXPECT_FALSE(result.requestFailed);
  EXPECT_EQ(result.scsiStatus, 0);
  EXPECT_EQ(result.resid, 0);
  return r.buffer;
}

std::string RevisionOf(SimDrive& drive) {
  Request r({IDENTIFY_SAT}, kIn, 512);
  ScsiResult result = drive.Execute(r.scsi);
  // A refused IDENTIFY gives a text no revision can match, so callers fail on the comparison
  // instead of reading an empty buffer.
  if (result.scsiStatus != 0) return "<failed>";
  std::string text;
  // The revision fills words 23 to 26, bytes 46 to 53. The first character of each pair is in the
  // high byte, which is the second one in the buffer.
  for (int i = 46; i < 54; i += 2) {
    text += static_cast<char>(r.buffer[i + 1]);
    text += static_cast<char>(r.buffer[i]);
  }
  // Trailing blanks are cut. For an all-blank field find_last_not_of returns npos, and adding 1
  // wraps it to 0, which gives an empty string.
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(SimDrive, IdentifyDataCarriesModelAndRevisionAsAtaStrings) {
  SimDrive drive(MakeConfig(Kind::UsbSat));
  Request r({IDENTIFY_SAT}, kIn, 512);
  ASSERT_EQ(Send(drive, r).scsiStatus, 0);
  // Words 27-46: first character in the high byte of each word, blank-padded to 40.
  std::string model;
  for (int i = 54; i < 94; i += 2) {
    model += static_cast<char>(r.buffer[i + 1]);
    model += static_cast<char>(r.buffer[i]);
  }
  // The name has 16 characters, so 24 blanks fill the 40-character field.
  EXPECT_EQ(model, "VALDREN ORLET-2T" + std::string(24, ' '));
  EXPECT_EQ(r.buffer[46], '1');  // "0102" stored as 30 31 ... swapped: 31 30
  EXPECT_EQ(r.buffer[47], '0');
  EXPECT_EQ(RevisionOf(drive), "0102");
  // Integrity word: signature and checksum over all 512 bytes.
  EXPECT_EQ(r.buffer[510], 0xA5);
  // The last byte is chosen so that all 512 bytes add up to 0 modulo 256; the narrowing cast keeps
  // the sum in one byte.
  uint8_t sum = 0;
  for (uint8_t b : r.buffer) sum = static_cast<uint8_t>(sum + b);
  EXPECT_EQ(sum, 0);
  // DOWNLOAD MICROCODE supported, largest segment = MaxSegmentBlocks.
  EXPECT_EQ(r.buffer[83 * 2] & 0x01, 0x01);
  // Word 235 gives the largest segment in blocks. MakeConfig sets no maximum, so this also pins
  // the default of 128, which the 129-block case in the table relies on.
  EXPECT_EQ(r.buffer[235 * 2], 128);
}

TEST(SimDrive, ReadBackBeforeAnyCommandShowsAReadyDrive) {
  SimDrive drive(MakeConfig(Kind::UsbSat));
  std::vector<uint8_t> d = ReadBack(drive);
  // Even with no command run yet, the descriptor must be well formed and Status must read 0x50,
  // ready and without ERR.
  EXPECT_EQ(d[0], 0x09);
  EXPECT_EQ(d[1], 0x0C);
  EXPECT_EQ(d[13], 0x50);
}

TEST(SimDrive, ReadBackShortBufferGetsTheStartOfTheDescriptor) {
  SimDrive drive(MakeConfig(Kind::UsbSat));
  Request r({READ_BACK}, kIn, 512);
  ScsiResult result = Send(drive, r);
  EXPECT_EQ(result.scsiStatus, 0);
  // The buffer is larger than the answer: 14 of 512 bytes are filled and the other 498 are
  // reported as residue.
  EXPECT_EQ(result.resid, 512 - 14);
  EXPECT_EQ(r.buffer[0], 0x09);
}

TEST(SimDrive, SegmentedDownloadCountsDownAndReportsTheNewRevision) {
  SimDiskConfig config = MakeConfig(Kind::UsbSat);
  config.imageBlocks = 512;  // a 256 KiB image in four full segments
  SimDrive drive(config);
  for (uint16_t segment = 0; segment < 4; ++segment) {
    Request r = Segment(128, segment * 128);
    ScsiResult result = Send(drive, r);
    ASSERT_EQ(result.scsiStatus, 0) << "segment " << segment;
    std::vector<uint8_t> d = ReadBack(drive);
    EXPECT_EQ(d[2], 0x01) << "EXTEND of the segment's block";
    // Count 0x01 means more segments are expected, 0x02 that the image is complete.
    EXPECT_EQ(d[5], segment < 3 ? 0x01 : 0x02) << "segment " << segment;
    EXPECT_EQ(d[13], 0x50);
    EXPECT_EQ(d[3], 0x00);
    // This sends an IDENTIFY between segments, and the next segment must still be accepted. The
    // test therefore depends on abandonOnInterrupt being off by default. The revision may change
    // only after the fourth segment.
    EXPECT_EQ(RevisionOf(drive), segment < 3 ? "0102" : "0105");
  }
  EXPECT_TRUE(drive.DownloadCompleted());
}

TEST(SimDrive, ShortLastSegmentEndsTheImageWithoutImageBlocks) {
  SimDrive drive(MakeConfig(Kind::UsbSat));
  Request first = Segment(128, 0);
  ASSERT_EQ(Send(drive, first).scsiStatus, 0);
  EXPECT_EQ(ReadBack(drive)[5], 0x01);
  // No imageBlocks is set, so the size cannot tell the drive where the image ends. A segment of
  // one block after a full one of 128 must do so.
  Request last = Segment(1, 128);
  ASSERT_EQ(Send(drive, last).scsiStatus, 0);
  EXPECT_EQ(ReadBack(drive)[5], 0x02);
  EXPECT_EQ(RevisionOf(drive), "0105");
}

TEST(SimDrive, DirectDownloadReturnsCountInTheSenseDescriptor) {
  SimDiskConfig config = MakeConfig(Kind::Ata);
  config.imageBlocks = 256;
  SimDrive drive(config);
  for (uint16_t segment = 0; segment < 2; ++segment) {
    Request r = Segment(128, segment * 128, 0x03, 0x26);
    ScsiResult result = Send(drive, r);
    // Through CK_COND each accepted segment comes back as CHECK CONDITION, so the sense key
    // decides between success and refusal, not the SCSI status.
    ASSERT_EQ(result.scsiStatus, 2);
    EXPECT_EQ(r.scsi.sense[1], 0x01);  // RECOVERED ERROR: success with registers
    EXPECT_EQ(r.scsi.sense[8 + 5], segment == 0 ? 0x01 : 0x02);
  }
  EXPECT_EQ(drive.Revision(), "0105");
}

// A drive that checks the image it receives (ImageSha256): 256 blocks, each segment's bytes
// its own, so an image made of one segment repeated is another image.
std::vector<uint8_t> ExpectedImage() {
  std::vector<uint8_t> image(256 * 512);
  // Within a block i * 7 repeats every 256 bytes, so blocks differ only by the added block number.
  // With 256 blocks that number never repeats in a byte: byte 0 is 0, while byte 65536, the start
  // of the second segment, is 128.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i / 512 + i * 7);
  return image;
}

struct ImageCheckCase {
  const char* name;
  // Turns the expected image into what is sent.
  void (*alter)(std::vector<uint8_t>& image);
  // Whether the drive accepts the image, and with it the last segment.
  bool taken;
};

void PrintTo(const ImageCheckCase& c, std::ostream* os) { *os << c.name; }

class SimDriveImageCheck : public ::testing::TestWithParam<ImageCheckCase> {};

TEST_P(SimDriveImageCheck, TheLastSegmentIsRefusedUnlessTheImageIsTheExpectedOne) {
  const std::vector<uint8_t> expected = ExpectedImage();
  SimDiskConfig config = MakeConfig(Kind::UsbSat);
  config.imageBlocks = 256;
  // The hash is always that of the unaltered image; only the bytes sent afterwards differ.
  ASSERT_TRUE(Sha256Hex(expected, config.imageSha256).Succeeded());
  SimDrive drive(config);
  std::vector<uint8_t> sent = expected;
  GetParam().alter(sent);
  for (uint16_t segment = 0; segment < 2; ++segment) {
    Request r = Segment(128, segment * 128);
    // 65536 bytes are one segment of 128 blocks, so segment 1 takes bytes 65536 to 131071.
    std::copy_n(sent.begin() + segment * 65536, 65536, r.buffer.begin());
    ScsiResult result = Send(drive, r);
    std::vector<uint8_t> d = ReadBack(drive);
    // The hash covers the whole image, so the first segment is accepted even when its bytes are
    // wrong. Only the last one can be refused.
    if (segment == 0 || GetParam().taken) {
      EXPECT_EQ(result.scsiStatus, 0) << "segment " << segment;
      EXPECT_EQ(d[13], 0x50);
    } else {
      // ERR with ABRT, as a drive answers an image that fails its check.
      EXPECT_EQ(result.scsiStatus, 2);
      EXPECT_EQ(d[13], 0x51);
      EXPECT_EQ(d[3], 0x04);
    }
  }
  EXPECT_EQ(drive.DownloadCompleted(), GetParam().taken);
  EXPECT_EQ(RevisionOf(drive), GetParam().taken ? "0105" : "0102");
}

// Besides the right image, each entry keeps the total length and breaks one thing: a repeated
// segment, a single bit in the last byte, or the order of the segments. A check of size or segment
// count alone would let all three pass.
const ImageCheckCase kImageChecks[] = {
    {"TheExpectedImage", [](std::vector<uint8_t>&) {}, true},
    {"EverySegmentWithTheFirstSegmentsBytes",
     [](std::vector<uint8_t>& image) { std::copy_n(image.begin(), 65536, image.begin() + 65536); }, false},
    {"OneByteOfTheLastBlockChanged", [](std::vector<uint8_t>& image) { image.back() ^= 0x01; }, false},
    {"SegmentsSwapped",
     [](std::vector<uint8_t>& image) { std::swap_ranges(image.begin(), image.begin() + 65536, image.begin() + 65536); },
     false},
};

INSTANTIATE_TEST_SUITE_P(Images, SimDriveImageCheck, ::testing::ValuesIn(kImageChecks),
                         [](const ::testing::TestParamInfo<ImageCheckCase>& info) { return info.param.name; });

TEST(SimDrive, AfterARefusedImageTheRightOneIsTakenFromOffsetZero) {
  const std::vector<uint8_t> expected = ExpectedImage();
  SimDiskConfig config = MakeConfig(Kind::UsbSat);
  config.imageBlocks = 256;
  ASSERT_TRUE(Sha256Hex(expected, config.imageSha256).Succeeded());
  SimDrive drive(config);
  // Sends both segments of an image and returns the SCSI status of the last one, where the image
  // check happens. An earlier refusal is not reported.
  auto send = [&](const std::vector<uint8_t>& image) {
    int status = 0;
    for (uint16_t segment = 0; segment < 2; ++segment) {
      Request r = Segment(128, segment * 128);
      std::copy_n(image.begin() + segment * 65536, 65536, r.buffer.begin());
      status = Send(drive, r).scsiStatus;
    }
    return status;
  };
  std::vector<uint8_t> wrong = expected;
  // Byte 70000 lies in the second segment, so the first one is identical in both images.
  wrong[70000] ^= 0xFF;
  EXPECT_EQ(send(wrong), 2);
  // Nothing of the refused image stays to spoil the next one.
  EXPECT_EQ(send(expected), 0);
  EXPECT_EQ(RevisionOf(drive), "0105");
}

TEST(SimDrive, WholeImageDownloadIsCheckedToo) {
  // 128 blocks: as much as one block's Count register carries.
  const std::vector<uint8_t> image = ExpectedImage();
  // The hash must cover just the first 65536 bytes, because a whole-image download here is a
  // single command of 128 blocks.
  const std::vector<uint8_t> expected(image.begin(), image.begin() + 65536);
  SimDiskConfig config = MakeConfig(Kind::UsbSat);
  ASSERT_TRUE(Sha256Hex(expected, config.imageSha256).Succeeded());
  for (bool right : {true, false}) {
    // Each round gets a new drive, so the accepted image cannot affect the outcome of the changed
    // one.
    SimDrive drive(config);
    Request r = Segment(128, 0, 0x07);
    std::copy(expected.begin(), expected.end(), r.buffer.begin());
    if (!right) r.buffer[0] ^= 0x01;
    EXPECT_EQ(Send(drive, r).scsiStatus, right ? 0 : 2) << (right ? "expected image" : "changed image");
    EXPECT_EQ(drive.DownloadCompleted(), right);
  }
}

TEST(SimDrive, OffsetOutOfSequenceIsRefused) {
  SimDrive drive(MakeConfig(Kind::UsbSat));
  Request first = Segment(128, 0);
  ASSERT_EQ(Send(drive, first).scsiStatus, 0);
  // After blocks 0 to 127 the drive expects offset 128, so 256 leaves a gap and must be aborted.
  Request skipped = Segment(128, 256);
  ScsiResult result = Send(drive, skipped);
  EXPECT_EQ(result.scsiStatus, 2);
  EXPECT_EQ(skipped.scsi.sense[1], 0x0B);
  std::vector<uint8_t> d = ReadBack(drive);
  EXPECT_EQ(d[13], 0x51);
  EXPECT_EQ(d[3], 0x04);
  // The image starts afresh at offset 0.
  Request again = Segment(128, 0);
  EXPECT_EQ(Send(drive, again).scsiStatus, 0);
  EXPECT_EQ(ReadBack(drive)[5], 0x01);
}

TEST(SimDrive, RejectSegmentAbortsTheNthDownloadCommand) {
  SimDiskConfig config = MakeConfig(Kind::UsbSat);
  // Commands are counted from 1, so the third one, at offset 256, is refused.
  config.rejectSegment = 3;
  SimDrive drive(config);
  for (uint16_t segment = 0; segment < 3; ++segment) {
    Request r = Segment(128, segment * 128);
    ScsiResult result = Send(drive, r);
    if (segment < 2) {
      EXPECT_EQ(result.scsiStatus, 0);
    } else {
      EXPECT_EQ(result.scsiStatus, 2);
      std::vector<uint8_t> d = ReadBack(drive);
      EXPECT_EQ(d[13], 0x51);
      EXPECT_EQ(d[3], 0x04);
    }
  }
  // Two accepted full segments are not a complete image, so the old revision has to stay.
  EXPECT_FALSE(drive.DownloadCompleted());
  EXPECT_EQ(drive.Revision(), "0102");
}

TEST(SimDrive, IdentifyFailsAfterDownloadWhenConfigured) {
  SimDiskConfig config = MakeConfig(Kind::UsbSat);
  config.identifyAfterDownload = false;
  SimDrive drive(config);
  EXPECT_EQ(RevisionOf(drive), "0102");
  // Four blocks are less than a full segment, so this one command finishes the download and brings
  // on the configured IDENTIFY failure.
  Request segment = Segment(4, 0);
  ASSERT_EQ(Send(drive, segment).scsiStatus, 0);
  Request identify({IDENTIFY_SAT}, kIn, 512);
  ScsiResult result = Send(drive, identify);
  EXPECT_EQ(result.scsiStatus, 2);
  EXPECT_EQ(identify.scsi.sense[1], 0x0B);
  // STANDBY IMMEDIATE still works.
  Request standby({STANDBY_SAT}, kNone, 0);
  EXPECT_EQ(Send(drive, standby).scsiStatus, 0);
}

TEST(SimDrive, DetachAfterSegmentAnswersThatSegmentThenDisappears) {
  SimDiskConfig config = MakeConfig(Kind::UsbSat);
  config.detachAfterSegment = 2;
  SimDrive drive(config);
  Request first = Segment(128, 0);
  EXPECT_EQ(Send(drive, first).scsiStatus, 0);
  Request second = Segment(128, 128);
  EXPECT_EQ(Send(drive, second).scsiStatus, 0);
  // The second segment is still answered with GOOD, and the drive is gone only afterwards. The
  // next request then fails as a whole with ENODEV rather than with sense data.
  EXPECT_TRUE(drive.Detached());
  Request identify({IDENTIFY_SAT}, kIn, 512);
  ScsiResult result = Send(drive, identify);
  EXPECT_TRUE(result.requestFailed);
  EXPECT_EQ(result.error, ENODEV);
}

// A command between two segments of a download with offsets (three segments of 128 blocks).
struct InterruptCase {
  const char* name;
  Kind kind;
  // The configuration switch, while abandons below is the expected outcome. They differ when the
  // interrupting command never reaches the drive.
  bool abandonOnInterrupt;
  std::vector<uint8_t> cdb;
  ScsiDirection direction;
  uint32_t length;
  uint8_t senseKey;  // what the interrupting command itself gets; 0: GOOD
  bool abandons;
};

std::ostream& operator<<(std::ostream& os, const InterruptCase& c) { return os << c.name; }

class Interruption : public ::testing::TestWithParam<InterruptCase> {};

// The sense key of a CHECK CONDITION in either format; 0 for GOOD.
uint8_t SenseKey(const ScsiResult& result, const Request& r) {
  if (result.scsiStatus == 0) return 0;
  // Fixed format keeps the key in the low four bits of byte 2, descriptor format in byte 1. This
  // only looks at the SCSI status, so a caller must rule out requestFailed separately.
  return r.scsi.sense[0] == 0x70 ? r.scsi.sense[2] & 0x0F : r.scsi.sense[1];
}

TEST_P(Interruption, AbandonedDownloadRefusesTheNextSegmentAndStartsAgainAtZero) {
  const InterruptCase& c = GetParam();
  SimDiskConfig config = MakeConfig(c.kind);
  // Three segments of 128 blocks, so the interruption after the first one leaves two to send.
  config.imageBlocks = 384;
  config.abandonOnInterrupt = c.abandonOnInterrupt;
  SimDrive drive(config);
  const uint8_t byte2 = c.kind == Kind::Ata ? 0x26 : 0x06;  // the direct form with CK_COND
  Request first = Segment(128, 0, 0x03, byte2);
  // The direct form reports success with key 0x01 and the SAT form with 0, so the test compares
  // with ABORTED COMMAND (0x0B) instead of expecting 0.
  ASSERT_NE(SenseKey(Send(drive, first), first), 0x0B);

  Request other({}, c.direction, c.length);
  std::copy(c.cdb.begin(), c.cdb.end(), other.scsi.cdb);
  other.scsi.cdbLength = static_cast<uint8_t>(c.cdb.size());
  const ScsiResult interrupted = Send(drive, other);
  ASSERT_FALSE(interrupted.requestFailed);
  // The interrupting command's own answer is checked separately, since even one that succeeds may
  // abandon the download.
  EXPECT_EQ(SenseKey(interrupted, other), c.senseKey);

  Request second = Segment(128, 128, 0x03, byte2);
  const bool refused = SenseKey(Send(drive, second), second) == 0x0B;
  EXPECT_EQ(refused, c.abandons);
  if (refused) {
    EXPECT_EQ(second.scsi.sense[8 + 3], 0x04) << "ABRT";
    EXPECT_EQ(second.scsi.sense[8 + 13], 0x51) << "ERR";
    // Only the whole image from offset 0 is taken now.
    for (uint16_t offset = 0; offset < 256; offset += 128) {
      // The restart sends offsets 0 and 128 again. Offset 256 is left to the code below, so both
      // paths finish with the same last segment.
      Request again = Segment(128, offset, 0x03, byte2);
      EXPECT_NE(SenseKey(Send(drive, again), again), 0x0B) << offset;
    }
  }
  Request last = Segment(128, 256, 0x03, byte2);
  EXPECT_NE(SenseKey(Send(drive, last), last), 0x0B);
  EXPECT_TRUE(drive.DownloadCompleted());
  EXPECT_EQ(drive.Revision(), "0105");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Sim, Interruption, ::testing::Values(
  InterruptCase{"Identify", Kind::UsbSat, true, {IDENTIFY_SAT}, kIn, 512, 0x00, true},
  InterruptCase{"IdentifyDirect", Kind::Ata, true, {IDENTIFY_DIRECT}, kIn, 512, 0x01, true},
  InterruptCase{"Standby", Kind::UsbSat, true, {STANDBY_SAT}, kNone, 0, 0x00, true},
  // Refused by the drive, but it reached the drive.
  InterruptCase{"UnknownAtaCommand", Kind::UsbSat, true, {0xA1, 0x06, 0x00, 0, 0, 0, 0, 0, 0xA0, 0xE5, 0, 0}, kNone, 0, 0x0B, true},
  // Answered by the bridge or the kernel: nothing reaches the drive.
  InterruptCase{"BlockRefusedByTheBridge", Kind::UsbSat, true, {0xA1, 0x08, 0x06, 0, 1, 0, 0, 0, 0, 0xEC, 0, 0}, kIn, 512, 0x05, false},
  InterruptCase{"ReadBack", Kind::UsbSat, true, {READ_BACK}, kIn, 14, 0x00, false},
  InterruptCase{"UnknownOpcode", Kind::UsbSat, true, {0x12, 0x00, 0x00, 0x00, 0x24, 0x00}, kIn, 36, 0x05, false},
  InterruptCase{"IdentifyWithoutTheKey", Kind::UsbSat, false, {IDENTIFY_SAT}, kIn, 512, 0x00, false}
), [](const ::testing::TestParamInfo<InterruptCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST(SimDrive, WholeImageModeIsAcceptedButKeepsTheRevision) {
  SimDrive drive(MakeConfig(Kind::UsbSat));
  Request whole = Segment(16, 0, 0x07);
  // Subcommand 0x07 carries the whole image in one command, so its 16 blocks complete the download
  // at once. Unlike the segmented mode, it must leave the reported revision at 0102.
  EXPECT_EQ(Send(drive, whole).scsiStatus, 0);
  EXPECT_TRUE(drive.DownloadCompleted());
  EXPECT_EQ(drive.Revision(), "0102");
}

TEST(SimDrive, FailedBlockDoesNotReachTheDrive) {
  // A block the bridge refuses leaves the registers of the last command the drive ran.
  SimDrive drive(MakeConfig(Kind::UsbSat));
  Request segment = Segment(128, 0);
  ASSERT_EQ(Send(drive, segment).scsiStatus, 0);
  // Byte 2 is 0x06, which leaves out the read direction that IDENTIFY needs, so the bridge refuses
  // the block itself.
  Request bad({0xA1, 0x08, 0x06, 0, 1, 0, 0, 0, 0, 0xEC, 0, 0}, kIn, 512);
  EXPECT_EQ(Send(drive, bad).scsiStatus, 2);
  std::vector<uint8_t> d = ReadBack(drive);
  // Count 0x01 and Status 0x50 still come from the accepted segment. An abort by the drive would
  // have left 0x51 instead.
  EXPECT_EQ(d[5], 0x01);
  EXPECT_EQ(d[13], 0x50);
  EXPECT_EQ(drive.SegmentsReceived(), 1u);
}

}  // namespace
}  // namespace cobaltix
