// A recording asked for is made, wherever the steps run, or opening fails before any step:
// never a run that silently goes on unrecorded.
#include "bus/FrontEndSteps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/record/RecordFormat.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

namespace fs = std::filesystem;

// Opens FrontEndSteps on a simulated drive and checks both outcomes of asking for a recording.
// Each case of the table prepares files and environment variables, builds a StepsRequest and calls
// Open, which either gives steps that write the recording or returns null and fills the
// StepResult. The simulation, record and replay variables are process-wide, so the fixture clears
// them after each test, and the loop clears the last two between cases.
constexpr char kSimulation[] =
    "[Disk0]\nVid=3A7C\nPid=2001\nFriendlyName=VALDREN Orlet Portable USB Device\nDevicePath=/dev/sdb\n"
    "Model=VALDREN ORLET-2T\nRevision=0102\nNewRevision=0105\nImageBlocks=512\nVolumes=sdb1\nMounted=sdb1\n"
    "[Power]\nACLineStatus=1\n";
constexpr char kHeaderLine[] = R"({"t":"header")";

StepsRequest Request(const std::string& recordFile = std::string()) {
  StepsRequest request;
  request.program = "test";
  request.recordFile = recordFile;
  return request;
}

class FrontEndStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("COBALTIX_SIMULATION", m_dir.Write("sim.ini", kSimulation).c_str(), 1);
    // Values inherited from the shell could start a recording or a replay that no test asked for.
    for (const char* name : {record::kReplayVariable, record::kRecordVariable, record::kRecordSerialVariable}) {
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    for (const char* name : {"COBALTIX_SIMULATION", record::kReplayVariable, record::kRecordVariable}) {
      ::unsetenv(name);
    }
  }

  test::TempDir m_dir;
};

TEST_F(FrontEndStepsTest, ARecordingIsMadeOrOpeningFails) {
  const std::string target = m_dir.Write("target", "keep");
  const std::string recording = m_dir / "run.jsonl";
  const struct {
    const char* name;
    // Called inside the loop after the clean-up, because building the table must not yet touch
    // files or variables.
    std::function<StepsRequest()> prepare;
    bool opens;
  } cases[] = {
      {"a new file", [&] { return Request(recording); }, true},
      {"an old recording is emptied",
       [&] {
         m_dir.Write("run.jsonl", "an earlier run\n");
         return Request(recording);
       },
       true},
      {"named by COBALTIX_RECORD",
       [&] {
         ::setenv(record::kRecordVariable, recording.c_str(), 1);
         return Request();
       },
       true},
      {"a symbolic link",
       [&] {
         // Following the link would overwrite target, whose text is checked after each refusal.
         fs::create_symlink(target, recording);
         return Request(recording);
       },
       false},
      {"a FIFO",
       [&] {
         ::mkfifo(recording.c_str(), 0600);
         // Opening a FIFO for writing normally blocks until a reader comes, so this case could
         // hang if Open did not refuse it.
         return Request(recording);
       },
       false},
      {"a folder that does not exist", [&] { return Request(m_dir / "none/run.jsonl"); }, false},
      {"a replay",
       [&] {
         ::setenv(record::kReplayVariable, COBALTIX_RECORDINGS_DIR "/sim/update-success.jsonl", 1);
         return Request(recording);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes a link itself and not its target; a missing file is no error, so the first case can
    // run this too.
    fs::remove(recording);
    ::unsetenv(record::kRecordVariable);
    ::unsetenv(record::kReplayVariable);
    const StepsRequest request = c.prepare();
    StepResult failed;
    std::unique_ptr<FrontEndSteps> opened = FrontEndSteps::Open(request, failed);
    ASSERT_EQ(opened != nullptr, c.opens) << failed;
    if (c.opens) {
      EXPECT_TRUE(opened->InProcess() != nullptr && opened->IsSimulated());
      EXPECT_EQ(opened->RecordFile(), recording);
      DriveList list;
      ASSERT_TRUE(opened->Steps().ListDrives(list).Succeeded());
      ASSERT_EQ(list.drives.size(), 1u);
      opened.reset();  // the recording's lines reach the file
      const std::string text = test::ReadFile(recording);
      // rfind from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(text.rfind(kHeaderLine, 0), 0u) << text;
      EXPECT_EQ(text.find("an earlier run"), std::string::npos);
      struct stat st {};
      ASSERT_EQ(::stat(recording.c_str(), &st), 0);
      // Holds for the emptied old recording as well as for a new file.
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    } else {
      EXPECT_EQ(failed.code(), StepStatus::kBadArgument);
      EXPECT_FALSE(failed.detail().empty());
      EXPECT_EQ(test::ReadFile(target), "keep");
    }
  }
}

TEST_F(FrontEndStepsTest, WithoutARecordingTheStepsRunUnrecorded) {
  StepResult failed;
  // Neither the request nor the environment names a file here, since SetUp cleared the variables.
  std::unique_ptr<FrontEndSteps> opened = FrontEndSteps::Open(Request(), failed);
  ASSERT_NE(opened, nullptr) << failed;
  EXPECT_EQ(opened->RecordFile(), "");
  EXPECT_EQ(opened->Client(), nullptr);
  DriveList list;
  EXPECT_TRUE(opened->Steps().ListDrives(list).Succeeded());
}

}  // namespace
}  // namespace cobaltix
