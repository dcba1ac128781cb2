// The committed recordings replayed through the built cobaltix-cli: each must send exactly
// what was recorded and end as it ended then; and --record works from the command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/JsonText.h"
#include "platform/factory/PlatformFactory.h"
#include "platform/record/RecordFormat.h"
#include "platform/record/Recording.h"
#include "platform/record/ReplayPlatform.h"
#include "tests/cli/ProgramRun.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

namespace fs = std::filesystem;
using test::ProgramResult;
using test::RunProgram;
using test::TempDir;

std::vector<fs::path> CommittedRecordings() {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(COBALTIX_RECORDINGS_DIR)) {
    if (entry.path().extension() == ".jsonl") found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(CommittedRecordingsTest, ReplayAsRecorded) {
  const std::vector<fs::path> recordings = CommittedRecordings();
  ASSERT_FALSE(recordings.empty());
  for (const fs::path& recording : recordings) {
    SCOPED_TRACE(recording.string());
    fs::path expectPath = recording;
    expectPath.replace_extension(".expect.json");
    const json::Value expect = test::ParseJson(test::ReadFile(expectPath.string()));
    ASSERT_TRUE(expect.is_object()) << "no " << expectPath;
    std::vector<std::string> args;
    for (const json::Value& a : json::Items(expect, "args")) args.push_back(json::AsString(a));

    // "steps": the engine steps program, for what no command of the command line sends.
    const char* program = json::String(expect, "program") == "steps" ? COBALTIX_STEPS_PATH : COBALTIX_CLI_PATH;
    const ProgramResult run =
        RunProgram(program, args, {{record::kReplayVariable, recording.string()}, {"COBALTIX_SIMULATION", ""}});
    EXPECT_EQ(run.err.find(record::kMismatchPrefix), std::string::npos)
        << run.err << "\nIf the engine now sends other commands on purpose, make the recordings again "
        << "(tests/data/recordings/README.md).";
    EXPECT_EQ(run.exitStatus, json::Number(expect, "exit")) << run.out << run.err;
    const json::Value answer = test::ParseJson(run.out);
    // Every other key is a field of the JSON answer that must come out the same.
    for (const auto& [key, value] : expect.items()) {
      if (key == "args" || key == "exit" || key == "program" || key == "devices") continue;
      EXPECT_EQ(json::Text(json::Member(answer, key)), json::Text(value)) << key << " in " << run.out;
    }
    if (json::Has(expect, "devices")) {
      EXPECT_EQ(static_cast<int64_t>(json::Items(answer, "devices").size()), json::Number(expect, "devices"))
          << run.out;
    }
  }
}

// Every committed recording reads, and each of its lines is written back byte for byte: the
// format (field order, escapes, numbers) stays what the files hold.
TEST(CommittedRecordingsTest, EveryLineReadsAndWritesBackAsCommitted) {
  const std::vector<fs::path> recordings = CommittedRecordings();
  ASSERT_FALSE(recordings.empty());
  for (const fs::path& path : recordings) {
    SCOPED_TRACE(path.string());
    Recording recording;
    const RecordResult loaded = Recording::Load(path.string(), recording);
    ASSERT_TRUE(loaded.Succeeded()) << loaded;
    EXPECT_FALSE(recording.CutOff());
    std::vector<std::string> lines;
    std::istringstream in(test::ReadFile(path.string()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), recording.Lines().size() + 1);
    EXPECT_EQ(json::Text(recording.Header()), lines[0]);
    for (const RecordedLine& line : recording.Lines()) {
      EXPECT_EQ(json::Text(line.value), lines.at(static_cast<size_t>(line.lineNumber - 1)));
    }
  }
}

// The committed update with its steps edited: an engine that locked later, or not at all,
// gave back less than it took, or waited another time on the drive, no longer replays it.
struct LockCase {
  const char* name;
  std::function<void(std::vector<std::string>&)> edit;
  const char* mismatch;  // what the program must show of it
};
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

bool IsKind(const std::string& line, const char* kind) {
  return line.rfind(std::string(R"({"t":")") + kind + "\"", 0) == 0;
}
bool IsVolumeLock(const std::string& line) {
  return IsKind(line, record::kUnmount) || IsKind(line, record::kExclusive);
}
size_t FirstDownload(const std::vector<std::string>& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(R"("cdb":"850B06)") != std::string::npos) return i;
  }
  return lines.size();
}

const LockCase kLockCases[] = {
    {"NoUnmountNoHold", [](std::vector<std::string>& lines) { std::erase_if(lines, IsVolumeLock); },
     "expected: open /dev/sdb\n  actual:   unmount sdb1\n"},
    {"LockedAfterTheFirstDownload",
     [](std::vector<std::string>& lines) {
       std::vector<std::string> locks;
       std::copy_if(lines.begin(), lines.end(), std::back_inserter(locks), IsVolumeLock);
       ASSERT_EQ(locks.size(), 4u);
       std::erase_if(lines, IsVolumeLock);
       lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(FirstDownload(lines) + 1), locks.begin(), locks.end());
     },
     "expected: open /dev/sdb\n  actual:   unmount sdb1\n"},
    {"NoRelease",
     [](std::vector<std::string>& lines) { std::erase(lines, std::string(R"({"t":"release","name":"sdb1"})")); },
     "expected: change sdb1\n  actual:   release sdb1\n"},
    {"OneStepLeftOver", [](std::vector<std::string>& lines) { lines.emplace_back(R"({"t":"change","name":"sdb2"})"); },
     "the run ended with 1 recorded steps of"},
    {"AnotherTimeout",
     [](std::vector<std::string>& lines) {
       std::string& download = lines.at(FirstDownload(lines));
       download.replace(download.find(R"("timeoutMs":70000)"), 17, R"("timeoutMs":60000)");
     },
     "out 65536  timeout 60000 ms\n  actual:   /dev/sdb  85 0B 06 00 03 00 80 00 00 00 00 00 00 E0 92 00  out 65536  "
     "timeout "
     "70000 ms\n"},
};

class LockReplayTest : public ::testing::TestWithParam<LockCase> {};

TEST_P(LockReplayTest, AnEditedLockIsAReplayMismatch) {
  const LockCase& c = GetParam();
  const fs::path committed = fs::path(COBALTIX_RECORDINGS_DIR) / "sim" / "update-success.jsonl";
  std::vector<std::string> lines;
  std::istringstream in(test::ReadFile(committed.string()));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::vector<std::string> before = lines;
  c.edit(lines);
  ASSERT_NE(lines, before);
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  TempDir dir;
  const std::string recording = dir.Write("edited.jsonl", text);
  const ProgramResult run = RunProgram(COBALTIX_CLI_PATH, {"update", "--yes", "--json"},
                                       {{record::kReplayVariable, recording}, {"COBALTIX_SIMULATION", ""}});
  EXPECT_NE(run.err.find(record::kMismatchPrefix), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(c.mismatch), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(UpdateSuccess, LockReplayTest, ::testing::ValuesIn(kLockCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A committed recording changed in one place, and what the loader must say of it.
struct MalformedCase {
  const char* rule;
  const char* from;  // its first occurrence is replaced
  const char* to;
  const char* fault;  // the detail after the file's name
};
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.rule; }

const MalformedCase kMalformedCases[] = {
    {"NotAnObject", R"({"t":"power","ac":1})", "[1]", "line 10 is not a JSON object"},
    {"NoKind", R"({"t":"power","ac":1})", R"({"ac":1})", R"(line 10: it names no kind ("t"))"},
    {"UnknownKind", R"("t":"power")", R"("t":"powr")", R"(line 10: the kind "powr" is unknown)"},
    {"SecondHeader", R"({"t":"power","ac":1})", R"({"t":"header","format":1})", "line 10: a second header"},
    {"NewerFormat", R"("format":2,)", R"("format":3,)", "line 1: the format 3 is not one this program reads (1 to 2)"},
    {"OlderFormat", R"("format":2,)", R"("format":0,)", "line 1: the format 0 is not one this program reads (1 to 2)"},
    {"NoFormat", R"("format":2,)", "", "line 1: the format null is not one this program reads (1 to 2)"},
    {"DataInNotHex", R"("dataIn":"4000)", R"("dataIn":"4G00)", R"(line 8: "dataIn" is not hex)"},
    {"SenseOddLength", R"("sense":"")", R"("sense":"7")", R"(line 8: "sense" is not hex)"},
    {"SenseTooLong", R"("sense":"")", R"("sense":"7000000000000000000000000000000000000000000000000000000000000000AA")",
     R"(line 8: "sense" holds 33 bytes, not at most 32)"},
    {"CdbNotHex", R"("cdb":"A1080E)", R"("cdb":"A1080X)", R"(line 8: "cdb" is not hex)"},
    {"ShaShort", R"("sha256":"ad22)", R"("sha256":"ad2)", R"(line 19: "sha256" is not hex)"},
    {"UnknownDirection", R"("dir":"in")", R"("dir":"both")", R"(line 8: "dir" is none of the known words)"},
    {"VidOver16Bits", R"("vid":14972)", R"("vid":80508)",
     R"(line 1: "drives" item 1: "vid" 80508 is outside 0..65535)"},
    {"PidOver16Bits", R"("pid":8193,"friendlyName")", R"("pid":73729,"friendlyName")",
     R"(line 3: "list" item 1: "pid" 73729 is outside 0..65535)"},
    {"NegativeDeviceNumber", R"("minor":16)", R"("minor":-1)",
     R"(line 1: "volumes" item 1: "minor" -1 is outside 0..4294967295)"},
    {"ErrnoOverInt", R"("errno":0,"us")", R"("errno":2147483648,"us")",
     R"(line 4: "errno" 2147483648 is outside -2147483648..2147483647)"},
    {"StatusOver8Bits", R"("status":0)", R"("status":256)", R"(line 8: "status" 256 is outside 0..255)"},
    {"NegativeDiskseq", R"("diskseq":1})", R"("diskseq":-1})",
     R"(line 4: "diskseq" -1 is outside 0..9223372036854775807)"},
    {"LengthAsText", R"("len":512)", R"("len":"512")", R"(line 8: "len" is no whole number)"},
    {"TimeoutFraction", R"("timeoutMs":70000)", R"("timeoutMs":70000.5)", R"(line 8: "timeoutMs" is no whole number)"},
    {"PowerOutOfRange", R"("ac":1)", R"("ac":1000)", R"(line 10: "ac" 1000 is outside 0..255)"},
};

class MalformedRecordingTest : public ::testing::TestWithParam<MalformedCase> {
 protected:
  static std::string Committed() {
    return test::ReadFile(std::string(COBALTIX_RECORDINGS_DIR) + "/sim/update-success.jsonl");
  }
};

TEST_P(MalformedRecordingTest, IsRefusedWithTheLineAndTheFault) {
  const MalformedCase& c = GetParam();
  std::string text = Committed();
  const size_t at = text.find(c.from);
  ASSERT_NE(at, std::string::npos) << "the committed recording no longer holds " << c.from;
  text.replace(at, std::string(c.from).size(), c.to);
  Recording recording;
  const RecordResult parsed = Recording::Parse(text, "malformed.jsonl", recording);
  EXPECT_EQ(parsed, RecordStatus::kBadLine);
  EXPECT_EQ(parsed.detail(), std::string("malformed.jsonl: ") + c.fault);
}

INSTANTIATE_TEST_SUITE_P(OneRuleEach, MalformedRecordingTest, ::testing::ValuesIn(kMalformedCases),
                         [](const auto& info) { return std::string(info.param.rule); });

// The table's base reads as it is: each row fails for its own change alone.
TEST_F(MalformedRecordingTest, TheUnchangedRecordingIsRead) {
  Recording recording;
  EXPECT_TRUE(Recording::Parse(Committed(), "update-success.jsonl", recording).Succeeded());
}

// Through the program: a malformed recording, a device and a FIFO each end the command at
// once with the reason, before anything is replayed (nothing on standard output).
TEST_F(MalformedRecordingTest, TheProgramStopsBeforeAnyReplay) {
  TempDir dir;
  std::string text = Committed();
  text.replace(text.find(R"("dataIn":"4000)"), 14, R"("dataIn":"4G00)");
  const std::string malformed = dir.Write("malformed.jsonl", text);
  const std::string fifo = dir / "fifo.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string longLine = dir.Write("long.jsonl", std::string(R"({"t":"header","format":1,"x":")") +
                                                           std::string(Recording::kMaxLineBytes, 'x') + "\"}\n");
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {malformed, malformed + R"(: line 8: "dataIn" is not hex)"},
      {"/dev/zero", "/dev/zero: not a regular file"},
      {fifo, fifo + ": not a regular file"},
      {longLine, "line 1 is longer than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const ProgramResult run = RunProgram(COBALTIX_CLI_PATH, {"update", "--yes", "--json"},
                                         {{record::kReplayVariable, c.path}, {"COBALTIX_SIMULATION", ""}}, "/dev/null",
                                         std::chrono::seconds(20));
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitStatus, kExitRecordingRefused) << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

constexpr char kSimulation[] =
    "[Disk0]\nVid=3A7C\nPid=2001\nFriendlyName=VALDREN Orlet Portable USB Device\nDevicePath=/dev/sdb\n"
    "Model=VALDREN ORLET-2T\nRevision=0102\nNewRevision=0105\nImageBlocks=512\nVolumes=sdb1\nMounted=sdb1\n"
    "[Power]\nACLineStatus=1\n";

TEST(RecordOptionTest, ARunRecordedFromTheCommandLineReplays) {
  TempDir dir;
  const std::string simulation = dir.Write("sim.ini", kSimulation);
  const std::string recording = dir / "run.jsonl";
  const ProgramResult recorded =
      RunProgram(COBALTIX_CLI_PATH, {"--record", recording, "identify", "/dev/sdb", "--json"},
                 {{"COBALTIX_SIMULATION", simulation}});
  ASSERT_EQ(recorded.exitStatus, 0) << recorded.err;
  struct stat st {};
  ASSERT_EQ(::stat(recording.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const ProgramResult replayed = RunProgram(COBALTIX_CLI_PATH, {"identify", "/dev/sdb", "--json"},
                                            {{record::kReplayVariable, recording}, {"COBALTIX_SIMULATION", ""}});
  EXPECT_EQ(replayed.exitStatus, 0) << replayed.err;
  EXPECT_EQ(replayed.out, recorded.out);

  // Another device than the recorded one: stopped, with both sides shown.
  const ProgramResult other = RunProgram(COBALTIX_CLI_PATH, {"identify", "/dev/sdc", "--json"},
                                         {{record::kReplayVariable, recording}, {"COBALTIX_SIMULATION", ""}});
  EXPECT_EQ(other.exitStatus, 2);
  EXPECT_NE(other.err.find("expected: open /dev/sdb\n  actual:   open /dev/sdc"), std::string::npos) << other.err;
}

TEST(RecordOptionTest, AFileThatCannotBeUsedStopsTheRunBeforeAnyDrive) {
  TempDir dir;
  const std::string simulation = dir.Write("sim.ini", kSimulation);
  const std::string target = dir.Write("target", "keep");
  fs::create_symlink(target, dir / "link.jsonl");
  const ProgramResult run =
      RunProgram(COBALTIX_CLI_PATH, {"--record", dir / "link.jsonl", "scan"}, {{"COBALTIX_SIMULATION", simulation}});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find("symbolic link"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(test::ReadFile(target), "keep");
  EXPECT_EQ(
      RunProgram(COBALTIX_CLI_PATH, {"--record-serial", "scan"}, {{"COBALTIX_SIMULATION", simulation}}).exitStatus, 1);
}

}  // namespace
}  // namespace cobaltix
