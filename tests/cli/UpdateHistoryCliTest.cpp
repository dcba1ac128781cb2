// The update history as the user meets it: the built cobaltix-cli runs updates on simulated
// drives with COBALTIX_HISTORY set, then `history --json` shows what was recorded.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BuildInfo.h"
#include "common/JsonText.h"
#include "common/Sha256.h"
#include "common/StringTable.h"
#include "firmware/UpdateRecord.h"
#include "tests/cli/ProgramRun.h"
#include "tests/firmware/SimulationText.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

using test::ProgramResult;
using test::RunProgram;
using test::SupportedDriveSimulation;
using test::TempDir;

// At the recorded segmentBytes of 65536 this makes 262144 / 65536 = 4 segments, the segmentCount
// the success case expects. A change here has to be carried over to that case.
constexpr size_t kImageBytes = 256 * 1024;

// One program folder serves the whole suite, while m_dir belongs to the fixture object that gtest
// builds anew for each test, so no history carries over from one test to the next.
// UpdateHistoryRuns derives from this class and is a suite of its own, so the folder is set up and
// removed once for each of the two suites.
class UpdateHistoryCli : public ::testing::Test {
 protected:
  // The program sits in a folder of the build tree with a Firmware folder of its own.
  static void SetUpTestSuite() {
    // mkdtemp writes the chosen name over the X characters in place, so it needs a writable
    // buffer, and pattern holds the real path afterwards.
    std::string pattern = std::string(COBALTIX_TEST_WORK_DIR) + "/cli-history-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    s_folder = new std::filesystem::path(pattern);
    // The folders come first because an ofstream creates a file but not the directories above it.
    std::filesystem::create_directories(*s_folder / "bin/Firmware");
    test::PlaceProgram(COBALTIX_CLI_PATH, *s_folder / "bin");
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before a run reads it. The 0105 given here is the revisionAfter the success case expects,
    // and the last key names the image written below.
    std::ofstream(*s_folder / "bin/Firmware/Orlet.ini")
        << "[Firmware]\n0000model=VALDREN ORLET-2T\n0000rev=0105\n0000rev0000=0102\n0000=ORLET2T_0105.bin\n";
    std::string image(kImageBytes, '\0');
    // i * 7 alone repeats every 256 bytes, which would make all 512-byte stretches alike. Adding i
    // / 512 shifts each one: byte 0 is 0, while byte 512 is (3584 + 1) mod 256 = 1. The pattern as
    // a whole starts again after 256 such stretches, at 128 KiB.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + i / 512);
    std::ofstream(*s_folder / "bin/Firmware/ORLET2T_0105.bin", std::ios::binary) << image;
    s_imageSha256 = new std::string;
    // The digest is taken from the bytes in memory, not read back from the file, so the record is
    // compared with what the image was meant to hold.
    EXPECT_EQ(Sha256Hex(std::span(reinterpret_cast<const uint8_t*>(image.data()), image.size()), *s_imageSha256),
              status::kSuccess);
  }
  static void TearDownTestSuite() {
    // With an error_code, remove_all reports a failed removal there instead of throwing out of the
    // teardown.
    std::error_code ec;
    std::filesystem::remove_all(*s_folder, ec);
    delete s_folder;
    delete s_imageSha256;
  }

  // Runs the program once with its drive described by a sim.ini in the test's own folder. The
  // history path is handed over unchecked, so a test may pass a file, a path where nothing exists
  // yet, or a directory.
  ProgramResult Cli(const std::vector<std::string>& args, const std::string& simulation, const std::string& history) {
    return RunProgram((*s_folder / "bin/cobaltix-cli").string(), args,
                      {{"COBALTIX_SIMULATION", m_dir.Write("sim.ini", simulation)}, {"COBALTIX_HISTORY", history}});
  }
  // The records `history --json` lists, newest first.
  std::vector<json::Value> Records(const std::string& history) {
    // The simulation text is empty because listing the history needs no drive.
    const ProgramResult r = Cli({"history", "--json"}, "", history);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    const json::Value list = test::ParseJson(r.out);
    EXPECT_EQ(json::String(list, "file"), history);
    const json::Value& records = json::Items(list, "records");
    // The vector holds its own copies, as list ends with this function.
    return std::vector<json::Value>(records.begin(), records.end());
  }
  static std::string ImagePath() { return (*s_folder / "bin/Firmware/ORLET2T_0105.bin").string(); }

  // Set in SetUpTestSuite and deleted in TearDownTestSuite, so they are valid only while a suite's
  // tests run.
  static std::filesystem::path* s_folder;
  static std::string* s_imageSha256;
  TempDir m_dir;
};

std::filesystem::path* UpdateHistoryCli::s_folder = nullptr;
std::string* UpdateHistoryCli::s_imageSha256 = nullptr;

// One update run and the record it should leave. With recorded false the test returns before it
// looks at the fields from outcome on, so such cases fill them with empty values.
struct RunCase {
  const char* name;
  std::string diskExtra;  // more keys of the simulated drive
  int exitStatus;
  bool recorded;  // false: refused before the drive was reached, nothing written
  const char* outcome;
  int64_t status;
  int64_t messageId;
  const char* revisionAfter;  // nullptr: null in the record
  int64_t segmentCount;
  const char* detailPart;  // a piece of the detail; "" for none
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class UpdateHistoryRuns : public UpdateHistoryCli, public ::testing::WithParamInterface<RunCase> {};

// Runs one update, then reads the history back through a second run of the program. What is
// checked is therefore both the writing and the listing of a record.
TEST_P(UpdateHistoryRuns, RecordFieldByField) {
  const RunCase& c = GetParam();
  const std::string history = m_dir / "history.jsonl";
  const ProgramResult r = Cli({"update", "--yes", "--json"}, SupportedDriveSimulation(c.diskExtra), history);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitStatus, c.exitStatus) << r.out << r.err;
  // The program names the history on stderr when it cannot write it, as a later test expects, so
  // silence here means the record caused no complaint.
  EXPECT_EQ(r.err.find("history"), std::string::npos) << r.err;

  if (!c.recorded) {
    // Looked at before Records starts the program again, so that the answer is about the update
    // alone. The listing then has to treat an absent file as an empty history with exit status 0.
    EXPECT_FALSE(std::filesystem::exists(history));
    EXPECT_TRUE(Records(history).empty());
    return;
  }
  struct stat st {};
  ASSERT_EQ(stat(history.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode. What is left must be read and write for the
  // owner and nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::vector<json::Value> records = Records(history);
  ASSERT_EQ(records.size(), 1u);
  const json::Value& rec = records[0];
  // regex_match has to cover the whole string, so fractions of a second or an offset in place of
  // the Z would fail.
  EXPECT_TRUE(std::regex_match(json::String(rec, "time"), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(json::String(rec, "program"), "cobaltix-cli");
  EXPECT_EQ(json::String(rec, "version"), COBALTIX_FILE_VERSION);
  EXPECT_EQ(json::String(rec, "devicePath"), test::kSimDevicePath);
  EXPECT_EQ(json::String(rec, "vid"), "3A7C");
  EXPECT_EQ(json::String(rec, "pid"), "2001");
  EXPECT_EQ(json::String(rec, "model"), test::kSimModel);
  EXPECT_EQ(json::String(rec, "serial"), "SIMSDB0");
  EXPECT_EQ(json::String(rec, "revisionBefore"), test::kSimRevision);
  if (c.revisionAfter) {
    EXPECT_EQ(json::String(rec, "revisionAfter"), c.revisionAfter);
  } else {
    EXPECT_TRUE(json::Member(rec, "revisionAfter").is_null());
  }
  EXPECT_EQ(json::String(rec, "imagePath"), ImagePath());
  EXPECT_EQ(json::String(rec, "imageSha256"), *s_imageSha256);
  EXPECT_EQ(json::Number(rec, "imageBytes"), static_cast<int64_t>(kImageBytes));
  EXPECT_EQ(json::Number(rec, "segmentBytes"), 65536);
  EXPECT_EQ(json::Number(rec, "segmentCount"), c.segmentCount);
  EXPECT_EQ(json::String(rec, "outcome"), c.outcome);
  // The fallback of -1 keeps a missing status from passing for the 0 of a successful run.
  EXPECT_EQ(json::Number(rec, "status", -1), c.status);
  EXPECT_EQ(json::Number(rec, "messageId"), c.messageId);
  // The empty case needs its own comparison, because find("") succeeds on every string and would
  // accept any detail.
  if (*c.detailPart == '\0') {
    EXPECT_EQ(json::String(rec, "detail"), "");
  } else {
    EXPECT_NE(json::String(rec, "detail").find(c.detailPart), std::string::npos) << json::String(rec, "detail");
  }
}

// Segments are counted from 1 here: with RejectSegment=3 two segments got through, so segmentCount
// is 2 and the detail names segment 3. The on_battery text starts with a line break and a section
// header, which closes the drive's keys and adds a [Power] section.
INSTANTIATE_TEST_SUITE_P(
    Runs, UpdateHistoryRuns,
    ::testing::Values(RunCase{"success", "ImageBlocks=512\n", 0, true, kHistoryUpdated, 0, kStrUpdateSucceeded, "0105",
                              4, ""},
                      RunCase{"failed_segment", "RejectSegment=3\nImageBlocks=512\n", 17, true, kHistoryFailed, 6009,
                              kStrUnexpectedError, nullptr, 2, "segment 3"},
                      RunCase{"lock_refused", "BusyVolumes=sdb1\n", 16, false, "", 0, 0, nullptr, 0, ""},
                      RunCase{"on_battery", "\n[Power]\nACLineStatus=0\n", 15, false, "", 0, 0, nullptr, 0, ""}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

TEST_F(UpdateHistoryCli, AHistoryThatCannotBeWrittenNeverStopsTheUpdate) {
  // A directory at the history path cannot be opened for writing by any user, root included, which
  // a test based on file permissions could not promise.
  std::filesystem::create_directory(m_dir / "folder");
  const ProgramResult r =
      Cli({"update", "--yes", "--json"}, SupportedDriveSimulation("ImageBlocks=512\n"), m_dir / "folder");
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  // JsonField gives the raw JSON text of the value, hence the quotes inside the expected string.
  EXPECT_EQ(test::JsonField(r.out, "outcome"), "\"updated\"") << r.out;
  EXPECT_NE(r.err.find("history"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(m_dir / "folder"), std::string::npos) << r.err;
}

TEST_F(UpdateHistoryCli, ListsNewestFirstAndSkipsADamagedLineInTheMiddle) {
  const std::string history = m_dir / "history.jsonl";
  // The failed run goes first, which makes its record the oldest and the last one listed.
  ASSERT_EQ(
      Cli({"update", "--yes"}, SupportedDriveSimulation("RejectSegment=1\nImageBlocks=512\n"), history).exitStatus, 17);
  // The line breaks off inside a key but still ends with a newline, so the next record starts on a
  // line of its own and only this one is damaged.
  std::ofstream(history, std::ios::app) << "{\"time\":\"2026-12-15T07:00:00Z\",\"outco\n";
  ASSERT_EQ(Cli({"update", "--yes"}, SupportedDriveSimulation("ImageBlocks=512\n"), history).exitStatus, 0);

  const ProgramResult json = Cli({"history", "--json"}, "", history);
  EXPECT_EQ(json.exitStatus, 0);
  EXPECT_NE(json.err.find("1 damaged line"), std::string::npos) << json.err;
  const json::Value list = test::ParseJson(json.out);
  EXPECT_EQ(json::Number(list, "damagedLines"), 1);
  const json::Value& records = json::Items(list, "records");
  ASSERT_EQ(records.size(), 2u);
  // Index 0 is the run made last.
  EXPECT_EQ(json::String(records[0], "outcome"), kHistoryUpdated);
  EXPECT_EQ(json::String(records[1], "outcome"), kHistoryFailed);

  const ProgramResult text = Cli({"history"}, "", history);
  EXPECT_EQ(text.exitStatus, 0);
  // The blanks on both sides make the search find the outcome as a word of its own and not as part
  // of a longer one.
  const size_t updated = text.out.find(" updated ");
  const size_t failed = text.out.find(" failed ");
  ASSERT_NE(updated, std::string::npos) << text.out;
  ASSERT_NE(failed, std::string::npos) << text.out;
  EXPECT_LT(updated, failed);
  EXPECT_NE(text.out.find(*s_imageSha256), std::string::npos);
}

// Several updates on several drives at once, one history: each run appends its record in one
// write, so no line is torn or mixed with another and every run is there once.
TEST_F(UpdateHistoryCli, UpdatesRunningAtOnceEachAppendOneWholeLine) {
  // Each run gets its own serial, SIMCONC0 to SIMCONC7, and its own simulation file. The history
  // is the one thing they share.
  constexpr int kRuns = 8;
  const std::string history = m_dir / "history.jsonl";
  std::vector<std::unique_ptr<test::ChildProcess>> runs;
  for (int i = 0; i < kRuns; ++i) {
    const std::string serial = "SIMCONC" + std::to_string(i);
    test::ChildOptions options;
    options.env = {{"COBALTIX_SIMULATION",
                    m_dir.Write(serial + ".ini", SupportedDriveSimulation("Serial=" + serial + "\nImageBlocks=512\n"))},
                   {"COBALTIX_HISTORY", history}};
    runs.push_back(std::make_unique<test::ChildProcess>(
        std::vector<std::string>{(*s_folder / "bin/cobaltix-cli").string(), "update", "--yes", "--json"}, options));
    ASSERT_TRUE(runs.back()->Started());
  }
  // Waiting is a loop of its own so that all runs are started before the first is waited for. It
  // also has to end before the history is read, or late records would be missed.
  for (const std::unique_ptr<test::ChildProcess>& run : runs) {
    const ProgramResult r = run->Wait();
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  }

  std::istringstream in(test::ReadFile(history));
  // A multiset keeps duplicates, so a run recorded twice shows up as well as one that is missing.
  // A plain set would hide the first.
  std::multiset<std::string> serials;
  for (std::string line; std::getline(in, line);) {
    const std::optional<json::Value> record = json::Parse(line);
    ASSERT_TRUE(record.has_value()) << "a line that is not one JSON text: " << line;
    EXPECT_EQ(json::String(*record, "outcome"), kHistoryUpdated);
    serials.insert(json::String(*record, "serial"));
  }
  std::multiset<std::string> expected;
  for (int i = 0; i < kRuns; ++i) expected.insert("SIMCONC" + std::to_string(i));
  EXPECT_EQ(serials, expected);
  EXPECT_EQ(Records(history).size(), static_cast<size_t>(kRuns));
}

// A history written by an earlier version lists record for record, each as it was written.
TEST_F(UpdateHistoryCli, AHistoryOfAnEarlierVersionListsAsWritten) {
  const std::string fixture = std::string(COBALTIX_TEST_DATA_DIR) + "/history/history-1.20.0.jsonl";
  std::vector<std::string> lines;
  std::istringstream in(test::ReadFile(fixture));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::vector<json::Value> records = Records(fixture);
  ASSERT_EQ(records.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(json::Text(records[i]), lines[lines.size() - 1 - i]);
}

TEST_F(UpdateHistoryCli, SimulatedDrivesKeepNoHistoryOfTheirOwn) {
  // Calls RunProgram directly because Cli always sets COBALTIX_HISTORY, and this case is about a
  // simulated drive without it.
  const ProgramResult r = RunProgram((*s_folder / "bin/cobaltix-cli").string(), {"history", "--json"},
                                     {{"COBALTIX_SIMULATION", m_dir.Write("sim.ini", "")}});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, "{\"file\":null,\"records\":[],\"damagedLines\":0}\n");
}

}  // namespace
}  // namespace cobaltix
