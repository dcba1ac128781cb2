// The image transfer against the simulated drive: what reaches the drive (its command
// log), the progress values, and every failure path.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <ostream>

#include <string>
#include <utility>
#include <vector>

#include "common/Sha256.h"
#include "common/StatusCodes.h"
#include "firmware/CFirmwareTransfer.h"
#include "firmware/SegmentPlan.h"
#include "platform/sim/SimPlatform.h"
#include "tests/firmware/DeviceRecord.h"
#include "tests/firmware/SimulationText.h"
#include "tests/support/AtaCommandLog.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

using test::TempDir;

bool IsDownload(const SimCommandRecord& r) { return test::AtaCommandInBlock(r.cdb) == test::kAtaDownloadMicrocode; }
bool IsIdentify(const SimCommandRecord& r) { return test::AtaCommandInBlock(r.cdb) == test::kAtaIdentifyDevice; }
bool IsStandby(const SimCommandRecord& r) { return test::AtaCommandInBlock(r.cdb) == test::kAtaStandbyImmediate; }

struct Segment {
  uint32_t blocks;
  uint32_t offset;
  uint32_t dataLength;
  bool operator==(const Segment&) const = default;
};

void PrintTo(const Segment& s, std::ostream* os) {
  *os << "{" << s.blocks << " blocks at " << s.offset << ", " << s.dataLength << " bytes}";
}

// The DOWNLOAD MICROCODE segments in the log: count in Count 7:0 and LBA 7:0, offset in
// LBA 15:8 and LBA 23:16 of the 16-byte block.
std::vector<Segment> Segments(const std::vector<SimCommandRecord>& log) {
  std::vector<Segment> segments;
  for (const SimCommandRecord& r : log) {
    if (!IsDownload(r)) continue;
    segments.push_back({static_cast<uint32_t>(r.cdb[6] | r.cdb[8] << 8),
                        static_cast<uint32_t>(r.cdb[10] | r.cdb[12] << 8), r.dataLength});
  }
  return segments;
}

// The ATA commands in order, without the status read-backs: 'I'dentify, 'D'ownload, 'S'tandby.
std::string CommandLetters(const std::vector<SimCommandRecord>& log) {
  std::string letters;
  for (const SimCommandRecord& r : log) {
    if (IsIdentify(r)) letters += 'I';
    if (IsDownload(r)) letters += 'D';
    if (IsStandby(r)) letters += 'S';
  }
  return letters;
}

// Passes everything to the simulated device and notes the transfer's progress whenever
// the transfer reaches the device, so the test sees every value the worker published.
class ProgressProbeIo : public IDeviceIo {
 public:
  explicit ProgressProbeIo(IDeviceIo& inner) : m_inner(inner) {}
  void Watch(const CFirmwareTransfer* transfer) { m_transfer = transfer; }
  void Note() {
    if (m_transfer == nullptr) return;
    const int p = m_transfer->Progress();
    if (m_seen.empty() || m_seen.back() != p) m_seen.push_back(p);
  }
  const std::vector<int>& Seen() const { return m_seen; }
  int Opens() const { return m_opens; }

  Handle Open(const std::string& path, int* error) override {
    ++m_opens;
    Note();
    return m_inner.Open(path, error);
  }
  void Close(Handle handle) override { m_inner.Close(handle); }
  bool IsUsbBus(Handle handle) override { return m_inner.IsUsbBus(handle); }
  ScsiResult SendScsi(Handle handle, ScsiRequest& request) override {
    Note();
    return m_inner.SendScsi(handle, request);
  }
  bool GetMediaType(Handle handle, uint32_t* mediaType) override { return m_inner.GetMediaType(handle, mediaType); }
  bool GetDeviceNumber(Handle handle, STORAGE_DEVICE_NUMBER* number) override {
    return m_inner.GetDeviceNumber(handle, number);
  }
  bool GetRemovableMedia(Handle handle, bool* removable) override {
    return m_inner.GetRemovableMedia(handle, removable);
  }

 private:
  IDeviceIo& m_inner;
  const CFirmwareTransfer* m_transfer = nullptr;
  std::vector<int> m_seen;
  int m_opens = 0;
};

class TransferTest : public ::testing::Test {
 protected:
  void Start(const std::string& diskExtra = {}) {
    m_platform = std::make_unique<SimPlatform>(m_dir.Write("sim.ini", test::SupportedDriveSimulation(diskExtra)));
    m_probe = std::make_unique<ProgressProbeIo>(m_platform->Io());
    m_drive = std::make_unique<CAtaDevice>(*m_probe);
    m_transfer = std::make_unique<CFirmwareTransfer>(*m_drive);
    m_probe->Watch(m_transfer.get());
  }
  std::string Image(size_t size) { return m_dir.Write("image.bin", std::string(size, '\x6b')); }
  std::string Fifo() {
    const std::string path = m_dir / "fifo.bin";
    return mkfifo(path.c_str(), 0600) == 0 ? path : m_dir / "no-fifo.bin";
  }
  std::string Link(const std::string& target, const std::string& name) {
    std::filesystem::create_symlink(target, m_dir / name);
    return m_dir / name;
  }
  RunResult Run(const std::string& image, const std::string& devicePath = test::kSimDevicePath) {
    RunResult code = m_transfer->Run(image, test::MakeDeviceRecord(test::kSimModel, test::kSimRevision, devicePath));
    m_probe->Note();
    return code;
  }
  std::vector<SimCommandRecord> Log() const { return m_platform->CommandLog(); }

  TempDir m_dir;
  std::unique_ptr<SimPlatform> m_platform;
  std::unique_ptr<ProgressProbeIo> m_probe;
  std::unique_ptr<CAtaDevice> m_drive;
  std::unique_ptr<CFirmwareTransfer> m_transfer;
};

struct SegmentCase {
  const char* name;
  size_t imageBytes;
  std::vector<Segment> expected;
};

void PrintTo(const SegmentCase& c, std::ostream* os) { *os << c.name; }

std::vector<Segment> FullSegments(uint32_t count) {
  std::vector<Segment> s;
  for (uint32_t i = 0; i < count; ++i) s.push_back({128, i * 128, 65536});
  return s;
}

std::vector<SegmentCase> SegmentCases() {
  std::vector<Segment> of1000448 = FullSegments(15);
  of1000448.push_back({34, 1920, 34 * 512});
  std::vector<Segment> of65536plus512 = FullSegments(1);
  of65536plus512.push_back({1, 128, 512});
  return {
      {"one_block", 512, {{1, 0, 512}}},
      {"one_segment", 65536, FullSegments(1)},
      {"one_segment_and_a_block", 65536 + 512, of65536plus512},
      {"short_last_segment", 1000448, of1000448},
      {"sixteen_segments", 1048576, FullSegments(16)},
  };
}

class TransferSegments : public TransferTest, public ::testing::WithParamInterface<SegmentCase> {};

TEST_P(TransferSegments, SendsTheImageInSegmentsOf128Blocks) {
  const SegmentCase& c = GetParam();
  // The drive knows the image's size, so it says 02h after exactly the last block.
  Start("ImageBlocks=" + std::to_string(c.imageBytes / 512));
  ASSERT_EQ(Run(Image(c.imageBytes)), status::kSuccess);
  EXPECT_EQ(Segments(Log()), c.expected);
  EXPECT_EQ(CommandLetters(Log()), "I" + std::string(c.expected.size(), 'D') + "IS");
  EXPECT_EQ(m_transfer->Progress(), kProgressDone);
  // Idle again: image freed, channel closed, nothing left open on the machine.
  EXPECT_FALSE(m_transfer->HoldsImage());
  EXPECT_FALSE(m_drive->IsOpen());
  EXPECT_EQ(m_platform->Machine().OpenHandleCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TransferSegments, ::testing::ValuesIn(SegmentCases()),
                         [](const ::testing::TestParamInfo<SegmentCase>& info) { return info.param.name; });

TEST_F(TransferTest, ProgressOfOneBlockImage) {
  Start();
  ASSERT_EQ(Run(Image(512)), status::kSuccess);
  EXPECT_EQ(m_probe->Seen(), (std::vector<int>{0, 5, 10, 90, 100}));
}

TEST_F(TransferTest, ProgressGrowsWithEverySegment) {
  Start("ImageBlocks=384");
  ASSERT_EQ(Run(Image(3 * 65536)), status::kSuccess);
  // 10 + 80 × 128/384, × 256/384, × 384/384, truncated.
  EXPECT_EQ(m_probe->Seen(), (std::vector<int>{0, 5, 10, 36, 63, 90, 100}));
  EXPECT_EQ(m_transfer->BytesSent(), 3u * 65536);
  EXPECT_EQ(m_transfer->BytesTotal(), 3u * 65536);
}

TEST_F(TransferTest, RejectedThirdSegmentStopsAndStillSendsStandby) {
  Start("RejectSegment=3\n");
  EXPECT_EQ(Run(Image(5 * 65536)), status::kDownloadFailed);
  EXPECT_EQ(Segments(Log()).size(), 3u);
  EXPECT_EQ(CommandLetters(Log()), "IDDDS");
  // Frozen at the value after the second of five segments: 10 + 80 × 256/640.
  EXPECT_EQ(m_transfer->Progress(), 42);
  EXPECT_EQ(m_probe->Seen().back(), 42);
  EXPECT_FALSE(m_transfer->HoldsImage());
  EXPECT_EQ(m_platform->Machine().OpenHandleCount(), 0u);
}

// The drive checks the image it received against the one it expects, as a real drive
// does: every segment must carry its own part of the file. Three segments whose bytes
// differ, so a segment sent in place of another makes another image.
TEST_F(TransferTest, TheDriveTakesOnlyTheImageAsTheFileHoldsIt) {
  std::string bytes(3 * 65536, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i / 512 * 3 + i);
  std::string other = bytes;
  other[2 * 65536 + 17] ^= 0x01;
  struct Case {
    const char* name;
    const std::string& expected;
    UpdateStatus status;
    const char* letters;
  };
  for (const Case& c : {Case{"the file's image", bytes, UpdateStatus::kSuccess, "IDDDIS"},
                        Case{"another image", other, status::kDownloadFailed, "IDDDS"}}) {
    SCOPED_TRACE(c.name);
    std::string expected;
    ASSERT_TRUE(Sha256Hex(std::span(reinterpret_cast<const uint8_t*>(c.expected.data()), c.expected.size()), expected)
                    .Succeeded());
    Start("ImageBlocks=384\nImageSha256=" + expected);
    const RunResult result = Run(m_dir.Write("image.bin", bytes));
    EXPECT_EQ(result, c.status) << result.detail();
    EXPECT_EQ(CommandLetters(Log()), c.letters);
    if (result.Failed()) {
      // Refused with the segment that completed the image; the drive keeps its firmware.
      EXPECT_NE(result.detail().find("segment 3 of 3"), std::string::npos) << result.detail();
      EXPECT_EQ(m_transfer->Progress(), 63);
    }
  }
}

TEST_F(TransferTest, IdentifyFailingAfterDownloadIs6010) {
  Start("IdentifyAfterDownload=0\n");
  EXPECT_EQ(Run(Image(1000448)), status::kIdentifyAfter);
  EXPECT_EQ(Segments(Log()).size(), 16u);
  EXPECT_EQ(CommandLetters(Log()).back(), 'S');
  EXPECT_EQ(m_transfer->Progress(), 90);
}

TEST_F(TransferTest, UnusableImagesAre6005WithoutOpeningTheDevice) {
  Start();
  const std::vector<std::pair<const char*, std::string>> images = {
      {"empty", Image(0)},
      {"1000 bytes", m_dir.Write("odd.bin", std::string(1000, 'x'))},
      {"missing", m_dir / "missing.bin"},
      {"a folder", (m_dir.Path() / "").string()},
      {"a FIFO", Fifo()},
      {"65,537 blocks", m_dir.Write("big.bin", std::string((kMaxImageBlocks + 1) * 512, 'x'))},
      {"/dev/zero", "/dev/zero"},
      // The update reads the real path the check resolved: a link found there now was
      // put there since.
      {"a link to an image", Link(m_dir.Write("target.bin", std::string(1024, 'x')), "link.bin")},
      {"a NUL in the name", m_dir.Write("good.bin", std::string(1024, 'x')) + std::string("\0x", 2)},
  };
  for (const auto& [name, path] : images) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Run(path), status::kImageBad);
    EXPECT_EQ(m_transfer->Progress(), 0);
  }
  EXPECT_EQ(m_probe->Opens(), 0);
  EXPECT_TRUE(Log().empty());
}

TEST_F(TransferTest, LargestAddressableImageIsSent) {
  Start("ImageBlocks=65536");
  ASSERT_EQ(Run(Image(kMaxImageBytes)), status::kSuccess);
  const std::vector<Segment> segments = Segments(Log());
  ASSERT_EQ(segments.size(), 512u);
  EXPECT_EQ(segments.back(), (Segment{128, 65408, 65536}));
}

TEST_F(TransferTest, DeviceThatCannotBeOpenedIs5) {
  Start("Present=0\n");
  EXPECT_EQ(Run(Image(512)), UpdateStatus::kOpenFailed);
  EXPECT_EQ(m_transfer->Progress(), 0);
  EXPECT_TRUE(Log().empty());
  EXPECT_FALSE(m_transfer->HoldsImage());

  EXPECT_EQ(Run(Image(512), "/dev/sdz"), UpdateStatus::kOpenFailed);
}

TEST_F(TransferTest, IdentifyFailingBeforeDownloadIs6006) {
  Start("Sat=0\n");
  EXPECT_EQ(Run(Image(512)), status::kIdentifyBefore);
  EXPECT_TRUE(Segments(Log()).empty());
  EXPECT_EQ(m_transfer->Progress(), 5);
  // The drive was reached: it is left in standby, as after any failed run.
  EXPECT_EQ(CommandLetters(Log()), "IS");
}

TEST_F(TransferTest, TheRunWritesTheFileLog) {
  const std::string logPath = m_dir / "commands.log";
  m_platform = std::make_unique<SimPlatform>(m_dir.Write("sim.ini", test::SupportedDriveSimulation()), logPath);
  CAtaDevice drive(m_platform->Io());
  CFirmwareTransfer transfer(drive);
  ASSERT_EQ(transfer.Run(Image(65536 + 512), test::MakeDeviceRecord(test::kSimModel, test::kSimRevision)),
            status::kSuccess);
  const std::string log = test::ReadFile(logPath);
  EXPECT_NE(log.find("/dev/sdb\t85 0B 06 00 03 00 80 00 00 00 00 00 00 E0 92 00\t65536\n"), std::string::npos) << log;
  EXPECT_NE(log.find("/dev/sdb\t85 0B 06 00 03 00 01 00 00 00 80 00 00 E0 92 00\t512\n"), std::string::npos) << log;
}

// Simulated drives with limits and words of their own: the segment size chosen, and what
// the drive's Count after each segment makes of the run.
struct DriveCase {
  const char* name;
  std::string disk;      // more keys of [Disk0]
  uint32_t imageBlocks;  // the image sent
  bool succeeds;
  uint32_t segmentBlocks;  // chosen; 0 when refused before anything was written
  size_t downloads;        // DOWNLOAD MICROCODE commands sent
  int finalCount;          // the Count after the last segment, -1 when no registers
  const char* detailPart;  // of a failure
};
// Failure messages and test lists name the case, not its bytes.
void PrintTo(const DriveCase& c, std::ostream* os) { *os << c.name; }

const DriveCase kDrives[] = {
    {"Word235Maximum", "MicrocodeMaxBlocks=32\nImageBlocks=128", 128, true, 32, 4, 0x02, ""},
    {"Word234MinimumRaises",
     "MaxTransferBytes=1048576\nMaxSegmentBlocks=192\nMicrocodeMinBlocks=192\n"
     "ImageBlocks=384",
     384, true, 192, 2, 0x02, ""},
    {"MinimumAboveTheQueue", "MaxTransferBytes=65536\nMicrocodeMinBlocks=256\nMicrocodeMaxBlocks=512", 512, false, 0, 0,
     -1, "at least 256 blocks (IDENTIFY word 234), the device queue at most 128 blocks"},
    {"QueueOf32KiB", "MaxTransferBytes=32768\nImageBlocks=256", 256, true, 64, 4, 0x02, ""},
    {"SavedForPowerCycle", "ImageBlocks=256\nCompleteCount=03", 256, true, 128, 2, 0x03, ""},
    {"NoIndication", "ImageBlocks=256\nCompleteCount=00", 256, true, 128, 2, 0x00, ""},
    {"EarlyApplied", "ImageBlocks=512\nAppliedAfterSegment=1", 512, false, 128, 1, -1,
     "segment 1 of 4 (offset 0, 128 blocks): the drive answered Count 02h (applied) before the last segment"},
    {"MissingAppliedAtTheEnd", "ImageBlocks=256\nCompleteCount=01", 256, false, 128, 2, -1,
     "segment 2 of 2 (offset 128, 128 blocks): the drive answered Count 01h (more segments expected) after the last"},
    // Without registers the run goes on as designed, even where the drive would have
    // said it is not done.
    {"NoRegisters", "ImageBlocks=256\nCompleteCount=01\nReturnResponse=0", 256, true, 128, 2, -1, ""},
};

class TransferDrives : public TransferTest, public ::testing::WithParamInterface<DriveCase> {};

TEST_P(TransferDrives, SegmentSizeAndTheDrivesWord) {
  const DriveCase& c = GetParam();
  Start(c.disk);
  DiskFacts facts;
  if (m_platform->Database().DescribeDisk(test::kSimDevicePath, &facts)) {
    m_transfer->SetQueueLimitBytes(QueueTransferLimit(facts));
  }
  const RunResult result = Run(Image(c.imageBlocks * 512));
  EXPECT_EQ(result.Succeeded(), c.succeeds) << result;
  if (!c.succeeds) {
    EXPECT_EQ(result, status::kDownloadFailed);
    EXPECT_NE(result.detail().find(c.detailPart), std::string::npos) << result.detail();
  }
  const std::vector<Segment> segments = Segments(Log());
  EXPECT_EQ(segments.size(), c.downloads);
  if (c.segmentBlocks != 0) {
    EXPECT_EQ(m_transfer->Plan().blocks, c.segmentBlocks);
    for (const Segment& s : segments) EXPECT_LE(s.blocks, c.segmentBlocks);
  }
  if (c.finalCount >= 0) {
    ASSERT_TRUE(m_transfer->FinalCount().has_value());
    EXPECT_EQ(*m_transfer->FinalCount(), c.finalCount);
  } else if (c.succeeds) {
    EXPECT_FALSE(m_transfer->FinalCount().has_value());
  }
  // Every run that reached the drive ends with STANDBY IMMEDIATE.
  ASSERT_FALSE(Log().empty());
  EXPECT_TRUE(IsStandby(Log().back()));
}

INSTANTIATE_TEST_SUITE_P(Table, TransferDrives, ::testing::ValuesIn(kDrives),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cobaltix
