// The committed recordings replayed through the built cobaltix-cli: each must send exactly
// what was recorded and end as it ended then; and --record works from the command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/JsonText.h"
#include "platform/record/RecordFormat.h"
#include "platform/record/Recording.h"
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
  struct stat st;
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
