// Recording a run on the simulated drive and replaying it: the replay reaches the same
// outcome, a program that sends anything else is stopped with a readable diff, and a
// recording cut off by a crash is still good up to its last whole line.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <ostream>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/HexText.h"
#include "common/JsonText.h"
#include "common/Sha256.h"
#include "common/StatusCodes.h"
#include "common/Utf8Text.h"
#include "device/CAtaDevice.h"
#include "device/DriveEnumeration.h"
#include "firmware/CUpdateRun.h"
#include "platform/record/RecordFormat.h"
#include "platform/record/Recording.h"
#include "platform/record/RecordingFile.h"
#include "platform/record/RecordingPlatform.h"
#include "platform/record/ReplayPlatform.h"
#include "platform/sim/SimPlatform.h"
#include "tests/firmware/SimulationText.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

using namespace std::chrono_literals;
using test::SupportedDriveSimulation;
using test::TempDir;

constexpr size_t kImageBytes = 256 * 1024;

// Everything a front end learns from a scan and an update.
struct FlowResult {
  size_t devices = 0;
  std::string model;
  UpdateOutcome outcome = UpdateOutcome::kFailed;
  int code = -1;
  std::string detail;
  std::string newRevision;
  bool operator==(const FlowResult&) const = default;
};

std::ostream& operator<<(std::ostream& out, const FlowResult& r) {
  return out << "{devices " << r.devices << ", model '" << r.model << "', outcome " << static_cast<int>(r.outcome)
             << ", code " << r.code << ", detail '" << r.detail << "', newRevision '" << r.newRevision << "'}";
}

// The command line's update: scan, then the whole run on the one candidate.
FlowResult RunFlow(Platform& platform, const std::string& image) {
  FlowResult r;
  VolumeTable volumes;
  std::vector<DEVICE_INFO> devices;
  EnumDevices(platform, volumes, devices);
  r.devices = devices.size();
  if (devices.size() != 1) return r;
  r.model = ReadDriveIdentity(devices[0].IdentifyData).model;
  CUpdateRun run(platform);
  const UpdateResult u = run.RunAll(devices[0], image, 1ms, [] {});
  r.outcome = u.outcome;
  r.code = u.code;
  r.detail = u.detail;
  r.newRevision = u.newRevision;
  return r;
}

class RecordReplayTest : public ::testing::Test {
 protected:
  // Runs the flow on the simulation while recording it; returns what it gave.
  FlowResult Record(const std::string& simulation, bool keepSerial = false) {
    const std::string sim = m_dir.Write("sim.ini", simulation);
    std::unique_ptr<RecordingFile> file;
    const RecordResult created = RecordingFile::Create(m_recording, file);
    EXPECT_TRUE(created.Succeeded()) << created;
    RecordingPlatform platform(std::make_unique<SimPlatform>(sim), std::move(file), keepSerial);
    return RunFlow(platform, m_image);
  }
  std::unique_ptr<ReplayPlatform> Replay() {
    Recording recording;
    const RecordResult loaded = Recording::Load(m_recording, recording);
    EXPECT_TRUE(loaded.Succeeded()) << loaded;
    return std::make_unique<ReplayPlatform>(std::move(recording));
  }

  TempDir m_dir;
  std::string m_recording = m_dir / "run.jsonl";
  std::string m_image = m_dir.Write("Firmware/ORLET2T_0105.bin", std::string(kImageBytes, '\x5A'));
};

struct FaultCase {
  const char* name;
  const char* diskKeys;
  int acLine;
};
// Failure messages and test lists name the case, not its bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Every fault the simulated layer can show, and the plain success.
const FaultCase kFaultCases[] = {
    {"Success", "ImageBlocks=512\n", 1},
    {"RejectedSegment", "ImageBlocks=512\nRejectSegment=2\n", 1},
    {"NoIdentifyAfterDownload", "ImageBlocks=512\nIdentifyAfterDownload=0\n", 1},
    {"DetachedDuringDownload", "ImageBlocks=512\nDetachAfterSegment=2\n", 1},
    {"SegmentTooLargeForDrive", "ImageBlocks=512\nMaxSegmentBlocks=64\n", 1},
    {"TransferTooLargeForBridge", "ImageBlocks=512\nMaxTransferBytes=32768\n", 1},
    {"BridgeWithoutSat", "Sat=0\n", 1},
    {"DriveNotPresent", "Present=0\n", 1},
    {"RemovableMedia", "ImageBlocks=512\nRemovable=1\n", 1},
    {"BusyVolume", "ImageBlocks=512\nBusyVolumes=sdb2\n", 1},
    {"StackedVolume", "ImageBlocks=512\nHolders=sdb2:dm-0\n", 1},
    {"OnBattery", "ImageBlocks=512\n", 0},
};

class RoundTripTest : public RecordReplayTest, public ::testing::WithParamInterface<FaultCase> {};

// The simulation of a case: its keys go first, since the first of duplicate keys wins.
std::string CaseSimulation(const FaultCase& c) {
  std::string text = SupportedDriveSimulation({}, c.acLine);
  text.insert(text.find('\n') + 1, c.diskKeys);
  return text;
}

TEST_P(RoundTripTest, ReplayReachesTheRecordedOutcome) {
  const FaultCase& c = GetParam();
  const FlowResult recorded = Record(CaseSimulation(c));
  std::unique_ptr<ReplayPlatform> replay = Replay();
  const FlowResult replayed = RunFlow(*replay, m_image);
  EXPECT_EQ(replay->Mismatch(), "");
  EXPECT_EQ(replayed, recorded);
  EXPECT_EQ(replay->Remaining(), 0u) << "the replay left recorded exchanges unsent";
}

INSTANTIATE_TEST_SUITE_P(EveryFault, RoundTripTest, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordReplayTest, TheFaultCasesEndAsTheSimulatorMeansThem) {
  // Guards the table above: a case that silently became a success would test nothing.
  EXPECT_EQ(Record(SupportedDriveSimulation("ImageBlocks=512\n")).outcome, UpdateOutcome::kUpdated);
  EXPECT_EQ(Record(SupportedDriveSimulation("ImageBlocks=512\nRejectSegment=2\n")).outcome, UpdateOutcome::kFailed);
  EXPECT_EQ(Record(SupportedDriveSimulation("ImageBlocks=512\nBusyVolumes=sdb2\n")).outcome,
            UpdateOutcome::kLockFailed);
  EXPECT_EQ(Record(SupportedDriveSimulation("ImageBlocks=512\n", 0)).outcome, UpdateOutcome::kOnBattery);
  const FlowResult stacked = Record(SupportedDriveSimulation("ImageBlocks=512\nHolders=sdb2:dm-0\n"));
  EXPECT_EQ(stacked.outcome, UpdateOutcome::kLockFailed);
  EXPECT_NE(stacked.detail.find("dm-0"), std::string::npos) << stacked.detail;
  EXPECT_EQ(Record(CaseSimulation({"", "Sat=0\n", 1})).devices, 0u);
  EXPECT_EQ(Record(CaseSimulation({"", "Removable=1\n", 1})).devices, 0u);
  EXPECT_EQ(Record(CaseSimulation({"", "Present=0\n", 1})).devices, 0u);
  EXPECT_EQ(Record(CaseSimulation({"", "ImageBlocks=512\nDetachAfterSegment=2\n", 1})).outcome, UpdateOutcome::kFailed);
  // The round trip compares details too: a failure must carry one.
  EXPECT_NE(Record(CaseSimulation({"", "ImageBlocks=512\nRejectSegment=2\n", 1})).detail, "");
}

TEST_F(RecordReplayTest, AnImageDifferingInOneByteIsCaughtByItsHash) {
  ASSERT_EQ(Record(SupportedDriveSimulation("ImageBlocks=512\n")).outcome, UpdateOutcome::kUpdated);
  std::string image(kImageBytes, '\x5A');
  image[70000] = '\x5B';  // in the second 64 KiB segment
  const std::string other = m_dir.Write("Firmware/other.bin", image);

  std::unique_ptr<ReplayPlatform> replay = Replay();
  const FlowResult replayed = RunFlow(*replay, other);
  EXPECT_EQ(replayed.outcome, UpdateOutcome::kFailed);
  const std::string mismatch = replay->Mismatch();
  EXPECT_EQ(mismatch.rfind(record::kMismatchPrefix, 0), 0u) << mismatch;
  EXPECT_NE(mismatch.find("expected: /dev/sdb  85 0B 06 00 03 00 80 00 00 00 80 00 00 E0 92 00  out 65536"),
            std::string::npos)
      << mismatch;
  std::string secondSegment;
  ASSERT_EQ(Sha256Hex(std::span(reinterpret_cast<const uint8_t*>(image.data()) + 65536, 65536), secondSegment),
            status::kSuccess);
  EXPECT_NE(mismatch.find("data sha256 " + secondSegment), std::string::npos) << mismatch;
}

// A recording of one IDENTIFY: the smallest fixture that shows a one-byte difference.
constexpr char kIdentifyRecording[] =
    R"({"t":"header","format":1,"drives":[]})"
    "\n"
    R"({"t":"open","path":"/dev/sdb","ok":true,"errno":0,"usb":true,"mediaType":12,"dev":null,"removable":false,"diskseq":7})"
    "\n"
    R"({"t":"scsi","path":"/dev/sdb","cdb":"A1080E000100000000EC0000","dir":"in","len":512,"dataIn":"4000",)"
    R"("failed":false,"errno":0,"status":0,"host":0,"driver":0,"resid":510,"sense":""})"
    "\n";

TEST_F(RecordReplayTest, ABlockDifferingInOneByteShowsBothBlocksAndMarksTheByte) {
  Recording recording;
  const RecordResult parsed = Recording::Parse(kIdentifyRecording, "identify.jsonl", recording);
  ASSERT_TRUE(parsed.Succeeded()) << parsed;
  ReplayPlatform replay(std::move(recording));
  int openError = -1;
  const Handle handle = replay.Io().Open("/dev/sdb", &openError);
  ASSERT_NE(handle, kInvalidHandle);
  EXPECT_TRUE(replay.Io().IsUsbBus(handle));
  uint64_t diskSeq = 0;
  EXPECT_TRUE(replay.Io().GetDiskSeq(handle, &diskSeq));
  EXPECT_EQ(diskSeq, 7u);

  uint8_t data[512] = {};
  ScsiRequest request;
  const uint8_t cdb[12] = {0xA1, 0x08, 0x0E, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xEC, 0x00, 0x01};
  std::copy(std::begin(cdb), std::end(cdb), request.cdb);
  request.cdbLength = sizeof cdb;
  request.direction = ScsiDirection::FromDevice;
  request.data = data;
  request.dataLength = sizeof data;
  const ScsiResult result = replay.Io().SendScsi(handle, request);
  EXPECT_TRUE(result.requestFailed);

  EXPECT_EQ(replay.Mismatch(),
            "replay mismatch at exchange 2 of identify.jsonl (line 3):\n"
            "  expected: /dev/sdb  A1 08 0E 00 01 00 00 00 00 EC 00 00  in 512\n"
            "                                                       ^^\n"
            "  actual:   /dev/sdb  A1 08 0E 00 01 00 00 00 00 EC 00 01  in 512\n");

  // The same block sent right is answered with the recorded bytes.
  Recording again;
  ASSERT_TRUE(Recording::Parse(kIdentifyRecording, "identify.jsonl", again).Succeeded());
  ReplayPlatform good(std::move(again));
  const Handle h = good.Io().Open("/dev/sdb", &openError);
  request.cdb[11] = 0x00;
  const ScsiResult answered = good.Io().SendScsi(h, request);
  EXPECT_FALSE(answered.requestFailed);
  EXPECT_EQ(answered.resid, 510);
  EXPECT_EQ(data[0], 0x40);
  EXPECT_EQ(good.Mismatch(), "");
}

// A block of another length than the recorded one, shorter or longer by several bytes, is a
// mismatch like any other: reported with both blocks, never an exception.
TEST_F(RecordReplayTest, ABlockOfAnotherLengthIsAMismatch) {
  const std::string recorded = kIdentifyRecording;
  const std::string twelve = "A1080E000100000000EC0000";
  const struct {
    const char* cdb;
    const char* expected;
  } cases[] = {
      {"A1", "  expected: /dev/sdb  A1  in 512\n"},
      {"A1080E000100000000EC000000000000",
       "  expected: /dev/sdb  A1 08 0E 00 01 00 00 00 00 EC 00 00 00 00 00 00  in 512\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cdb);
    std::string text = recorded;
    text.replace(text.find(twelve), twelve.size(), c.cdb);
    Recording recording;
    ASSERT_TRUE(Recording::Parse(text, "length.jsonl", recording).Succeeded());
    ReplayPlatform replay(std::move(recording));
    int openError = -1;
    const Handle handle = replay.Io().Open("/dev/sdb", &openError);
    uint8_t data[512] = {};
    ScsiRequest request;
    const uint8_t cdb[12] = {0xA1, 0x08, 0x0E, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xEC, 0x00, 0x00};
    std::copy(std::begin(cdb), std::end(cdb), request.cdb);
    request.cdbLength = sizeof cdb;
    request.direction = ScsiDirection::FromDevice;
    request.data = data;
    request.dataLength = sizeof data;
    EXPECT_TRUE(replay.Io().SendScsi(handle, request).requestFailed);
    const std::string mismatch = replay.Mismatch();
    EXPECT_EQ(mismatch.rfind("replay mismatch at exchange 2 of length.jsonl (line 3):\n", 0), 0u) << mismatch;
    EXPECT_NE(mismatch.find(c.expected), std::string::npos) << mismatch;
    EXPECT_NE(mismatch.find("  actual:   /dev/sdb  A1 08 0E 00 01 00 00 00 00 EC 00 00  in 512\n"), std::string::npos)
        << mismatch;
    // Every byte past the shorter block is marked.
    EXPECT_NE(mismatch.find("^^ ^^ ^^ ^^"), std::string::npos) << mismatch;
  }
}

TEST_F(RecordReplayTest, WithoutRecordedListsTheScanComesFromTheHeader) {
  // A recording written by hand, or cut down to the exchanges, keeps only the header's facts.
  ASSERT_EQ(Record(SupportedDriveSimulation("ImageBlocks=512\n")).outcome, UpdateOutcome::kUpdated);
  std::string kept;
  std::istringstream lines(test::ReadFile(m_recording));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"t\":\"disks\"") == std::string::npos && line.find("\"t\":\"volumes\"") == std::string::npos) {
      kept += line + "\n";
    }
  }
  Recording recording;
  const RecordResult parsed = Recording::Parse(kept, "header-only.jsonl", recording);
  ASSERT_TRUE(parsed.Succeeded()) << parsed;
  ReplayPlatform replay(std::move(recording));
  VolumeTable volumes;
  std::vector<DEVICE_INFO> devices;
  EnumDevices(replay, volumes, devices);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].UsbInfo.Vid, 0x3A7C);
  EXPECT_STREQ(devices[0].UsbInfo.FriendlyName, "VALDREN Orlet Portable USB Device");
  EXPECT_EQ(devices[0].DriveMask, 0x3u);  // sdb1 and sdb2, from the header's volume list
  EXPECT_EQ(replay.Mismatch(), "");
}

TEST_F(RecordReplayTest, ACutOffRecordingIsReadUpToItsLastWholeLine) {
  ASSERT_EQ(Record(SupportedDriveSimulation("ImageBlocks=512\n")).outcome, UpdateOutcome::kUpdated);
  const std::string whole = test::ReadFile(m_recording);
  // Cut inside the first DOWNLOAD MICROCODE line, as a crash in mid-write would.
  const size_t download = whole.find("\"cdb\":\"850B06");
  ASSERT_NE(download, std::string::npos);
  const std::string cut = whole.substr(0, download + 10);
  const size_t wholeLines = static_cast<size_t>(std::count(cut.begin(), cut.end(), '\n'));

  Recording recording;
  const RecordResult parsed = Recording::Parse(cut, "cut.jsonl", recording);
  ASSERT_TRUE(parsed.Succeeded()) << parsed;
  EXPECT_TRUE(recording.CutOff());
  EXPECT_EQ(recording.Lines().size() + 1, wholeLines);  // the header is not among Lines()

  // The scan it holds still replays.
  ReplayPlatform replay(std::move(recording));
  VolumeTable volumes;
  std::vector<DEVICE_INFO> devices;
  EnumDevices(replay, volumes, devices);
  EXPECT_EQ(devices.size(), 1u);
  EXPECT_EQ(replay.Mismatch(), "");

  // A broken line in the middle is no crash: the recording is refused.
  std::string broken = whole;
  broken.insert(whole.find('\n') + 1, "{\"t\":\"open\",\n");
  Recording refused;
  const RecordResult brokenResult = Recording::Parse(broken, "broken.jsonl", refused);
  EXPECT_EQ(brokenResult, RecordStatus::kBadLine);
  EXPECT_EQ(brokenResult.detail(), "broken.jsonl: line 2 is not a JSON object");
  // So is a line that names a key twice, and a text that starts with anything but a header.
  std::string twice = whole;
  twice.insert(whole.find('\n') + 1, "{\"t\":\"power\",\"ac\":1,\"ac\":0}\n");
  EXPECT_EQ(Recording::Parse(twice, "twice.jsonl", refused), RecordStatus::kBadLine);
  EXPECT_EQ(Recording::Parse("{\"t\":\"open\"}\n", "headless.jsonl", refused), RecordStatus::kNoHeader);
  EXPECT_EQ(Recording::Parse("", "empty.jsonl", refused), RecordStatus::kNoHeader);
  const RecordResult missing = Recording::Load(m_dir / "missing.jsonl", refused);
  EXPECT_EQ(missing, RecordStatus::kFileFailed);
  EXPECT_NE(missing.detail().find("missing.jsonl"), std::string::npos) << missing;
}

// The serial number (words 10-19) of every recorded IDENTIFY, in reading order.
std::vector<std::string> RecordedSerials(const std::string& path) {
  std::vector<std::string> serials;
  Recording recording;
  if (Recording::Load(path, recording).Failed()) return serials;
  for (const RecordedLine& line : recording.Lines()) {
    if (line.Kind() != record::kScsi || json::String(line.value, "cdb").substr(18, 2) != "EC") continue;
    const std::optional<std::vector<uint8_t>> bytes = FromHex(json::String(line.value, "dataIn"));
    if (!bytes || bytes->size() < 512) continue;
    std::string serial;
    for (size_t i = 20; i < 40; i += 2) serial += {static_cast<char>((*bytes)[i + 1]), static_cast<char>((*bytes)[i])};
    serials.push_back(serial);
  }
  return serials;
}

TEST_F(RecordReplayTest, TheSerialNumberIsHashedUnlessKept) {
  constexpr char kSimSerial[] = "             SIMSDB0";  // what the simulated drive at /dev/sdb reports
  ASSERT_EQ(Record(SupportedDriveSimulation("ImageBlocks=512\n")).outcome, UpdateOutcome::kUpdated);
  std::vector<std::string> serials = RecordedSerials(m_recording);
  ASSERT_GE(serials.size(), 2u);
  EXPECT_EQ(serials[0].size(), 20u);
  EXPECT_EQ(serials[0][0], 'H') << serials[0];
  EXPECT_EQ(serials[0].find("SIM"), std::string::npos) << serials[0];
  EXPECT_EQ(serials[0], serials[1]) << "the same serial hashes the same way every time";
  const std::string hashed = serials[0];

  ASSERT_EQ(Record(SupportedDriveSimulation("ImageBlocks=512\n"), true).outcome, UpdateOutcome::kUpdated);
  serials = RecordedSerials(m_recording);
  ASSERT_FALSE(serials.empty());
  EXPECT_EQ(serials[0], kSimSerial);
  EXPECT_NE(test::ReadFile(m_recording).find("\"serial\":\"kept\""), std::string::npos);

  // Hashing is stable across runs, not only within one.
  ASSERT_EQ(Record(SupportedDriveSimulation("ImageBlocks=512\n")).outcome, UpdateOutcome::kUpdated);
  EXPECT_EQ(RecordedSerials(m_recording).at(0), hashed);
}

// The salt is this machine's own: the same serial gets another stand-in elsewhere, and
// without a machine id none that tells drives apart (and never the serial).
TEST(SerialHash, SaltedPerMachine) {
  const std::string here = record::SerialHash("WX12345678", "bf5b03014a604716a7ac3295783ce055");
  EXPECT_EQ(here, record::SerialHash("  WX12345678  ", "bf5b03014a604716a7ac3295783ce055")) << "padding is no part";
  EXPECT_NE(here, record::SerialHash("WX12345678", "ab0bf684a643473aa75c9b722a5fa9b4"));
  EXPECT_NE(here, record::SerialHash("WX12345679", "bf5b03014a604716a7ac3295783ce055"));
  EXPECT_EQ(here.size(), 20u);
  EXPECT_EQ(here[0], 'H');
  EXPECT_EQ(record::SerialHash("WX12345678", ""), record::kSerialNoMachineId);
  EXPECT_EQ(record::SerialHash("WX12345678"), record::SerialHash("WX12345678", record::MachineSerialSalt()));
}

TEST_F(RecordReplayTest, TheRecordingHoldsNoImageByteAndIsPrivate) {
  ASSERT_EQ(Record(SupportedDriveSimulation("ImageBlocks=512\n")).outcome, UpdateOutcome::kUpdated);
  const std::string text = test::ReadFile(m_recording);
  EXPECT_EQ(text.find("5A5A5A5A"), std::string::npos) << "image bytes leaked into the recording";
  struct stat st {};
  ASSERT_EQ(::stat(m_recording.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Recording recording;
  ASSERT_TRUE(Recording::Load(m_recording, recording).Succeeded());
  const json::Value& header = recording.Header();
  const json::Value& drives = json::Items(header, "drives");
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(json::String(drives[0], "driver"), "usb-storage");
  EXPECT_EQ(json::Number(drives[0], "vid"), 0x3A7C);
  EXPECT_FALSE(json::String(header, "kernel").empty());
  EXPECT_FALSE(json::String(header, "version").empty());
}

TEST(RecordingFileTest, RefusesWhatCouldRedirectOrLeakTheRecording) {
  TempDir dir;
  std::unique_ptr<RecordingFile> file;
  const std::string target = dir.Write("target.txt", "precious");
  std::filesystem::create_symlink(target, dir / "link.jsonl");
  const RecordResult link = RecordingFile::Create(dir / "link.jsonl", file);
  EXPECT_EQ(link, RecordStatus::kFileFailed);
  EXPECT_EQ(link.detail(), "cannot record to " + (dir / "link.jsonl") + ": it is a symbolic link");
  EXPECT_FALSE(file);
  std::filesystem::create_hard_link(target, dir / "hard.jsonl");
  EXPECT_EQ(RecordingFile::Create(dir / "hard.jsonl", file), RecordStatus::kFileFailed);
  ASSERT_EQ(::mkfifo((dir / "fifo.jsonl").c_str(), 0600), 0);
  EXPECT_EQ(RecordingFile::Create(dir / "fifo.jsonl", file), RecordStatus::kFileFailed);
  EXPECT_FALSE(file);
  EXPECT_EQ(test::ReadFile(target), "precious");

  // An old recording of one's own is replaced, and made private.
  const std::string old = dir.Write("old.jsonl", "old contents\n");
  ASSERT_EQ(::chmod(old.c_str(), 0644), 0);
  {
    const RecordResult created = RecordingFile::Create(old, file);
    ASSERT_TRUE(created.Succeeded()) << created;
    file->WriteLine(json::Value{{"t", "header"}});
    file.reset();
  }
  EXPECT_EQ(test::ReadFile(old), "{\"t\":\"header\"}\n");
  struct stat st {};
  ASSERT_EQ(::stat(old.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// What a recording holds comes from devices and sysfs: every ASCII byte reads back as it was,
// and bytes that are not UTF-8 are written as U+FFFD, so the file stays one a JSON reader
// (and the replay) takes.
TEST(RecordingFileTest, EveryTextReadsBackAndTheFileStaysUtf8) {
  TempDir dir;
  std::string ascii;
  for (int c = 1; c < 128; ++c) ascii += static_cast<char>(c);
  const std::string path = dir / "run.jsonl";
  {
    std::unique_ptr<RecordingFile> file;
    ASSERT_TRUE(RecordingFile::Create(path, file).Succeeded());
    file->WriteLine(json::Value{
        {"t", record::kHeader}, {"format", record::kFormatVersion}, {"ascii", ascii}, {"utf8", "\xe8\xa8\x80"}});
    file->WriteLine(json::Value{{"t", record::kOpen}, {"path", "/dev/sd\xff"}, {"n", -42}});
  }
  const std::string text = test::ReadFile(path);
  EXPECT_TRUE(IsValidUtf8(text));
  Recording recording;
  ASSERT_TRUE(Recording::Load(path, recording).Succeeded());
  EXPECT_EQ(json::String(recording.Header(), "ascii"), ascii);
  EXPECT_EQ(json::String(recording.Header(), "utf8"), "\xe8\xa8\x80");
  ASSERT_EQ(recording.Lines().size(), 1u);
  EXPECT_EQ(json::String(recording.Lines()[0].value, "path"), "/dev/sd\xef\xbf\xbd");
  EXPECT_EQ(json::Number(recording.Lines()[0].value, "n"), -42);

  // An earlier version passed such bytes through raw: its recordings still read.
  Recording earlier;
  ASSERT_TRUE(Recording::Parse("{\"t\":\"header\",\"format\":1}\n{\"t\":\"open\",\"path\":\"/dev/sd\xc9\"}\n",
                               "old.jsonl", earlier)
                  .Succeeded());
  EXPECT_EQ(json::String(earlier.Lines().at(0).value, "path"), "/dev/sd\xef\xbf\xbd");
}

}  // namespace
}  // namespace cobaltix
