// `cobaltix-cli report`: one thing a user can attach. It must tell the drive's bridge and
// DOWNLOAD MICROCODE words, the settings without secrets and the last history records.
#include <gtest/gtest.h>

#include <string>

#include "platform/record/JsonValue.h"
#include "tests/cli/ProgramRun.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

using test::ProgramResult;
using test::RunProgram;
using test::TempDir;

constexpr char kSimulation[] =
    "[Disk0]\nVid=3A7C\nPid=2001\nFriendlyName=VALDREN Orlet Portable USB Device\nDevicePath=/dev/sdb\n"
    "Model=VALDREN ORLET-2T\nRevision=0102\nMaxTransferBytes=65536\n"
    "[Disk1]\nVid=3A7C\nPid=2001\nDevicePath=/dev/sdc\nSat=0\n";

class ReportCommandTest : public ::testing::Test {
 protected:
  JsonValue Report(const std::vector<std::string>& extraArgs = {}) {
    std::vector<std::string> args = {"report", "--json"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    m_run = RunProgram(COBALTIX_CLI_PATH, args,
                       {{"COBALTIX_SIMULATION", m_simulation},
                        {"COBALTIX_SETTINGS", m_settings},
                        {"COBALTIX_HISTORY", m_history},
                        {"COBALTIX_RECORD", ""},
                        {"COBALTIX_REPLAY", ""}});
    std::optional<JsonValue> report = JsonValue::Parse(m_run.out);
    EXPECT_TRUE(report) << m_run.out << m_run.err;
    return report ? *report : JsonValue();
  }

  TempDir m_dir;
  std::string m_simulation = m_dir.Write("sim.ini", kSimulation);
  std::string m_settings = m_dir.Write(
      "cobaltix.ini",
      "[Cobaltix]\nLanguage=6\nURL0=https://alice:s3cret@updates.example/fwu.ini\nURL6=http://example/?a=b@c\n");
  std::string m_history = m_dir / "history.jsonl";
  ProgramResult m_run;
};

TEST_F(ReportCommandTest, TellsTheDrivesBridgeAndDownloadMicrocodeWords) {
  const JsonValue report = Report();
  EXPECT_EQ(m_run.exitStatus, 0) << m_run.err;
  EXPECT_FALSE(report["version"].AsString().empty());
  EXPECT_FALSE(report["kernel"].AsString().empty());
  ASSERT_EQ(report["drives"].Items().size(), 2u);
  const JsonValue& drive = report["drives"].Items()[0];
  EXPECT_EQ(drive["devicePath"].AsString(), "/dev/sdb");
  EXPECT_EQ(drive["driver"].AsString(), "usb-storage");
  EXPECT_EQ(drive["vid"].AsNumber(), 0x3A7C);
  EXPECT_EQ(drive["queue"]["max_hw_sectors_kb"].AsString(), "64");
  const JsonValue& identify = drive["identify"];
  EXPECT_EQ(identify["status"].AsNumber(), 0);
  EXPECT_EQ(identify["model"].AsString(), "VALDREN ORLET-2T");
  EXPECT_EQ(identify["revision"].AsString(), "0102");
  EXPECT_TRUE(identify["downloadMicrocode"].AsBool());
  EXPECT_EQ(identify["words"]["83"].AsString(), "7D01");
  EXPECT_EQ(identify["words"]["235"].AsNumber(), 128);
  EXPECT_EQ(identify["serialHash"].AsString().substr(0, 1), "H");
  EXPECT_EQ(m_run.out.find("SIMSDB"), std::string::npos) << "the serial number itself stays out";

  // A bridge that refuses ATA pass-through is still listed, with the status it gave.
  const JsonValue& refusing = report["drives"].Items()[1]["identify"];
  EXPECT_NE(refusing["status"].AsNumber(), 0);
  EXPECT_FALSE(refusing.Has("model"));

  // One device asked for: only it.
  EXPECT_EQ(Report({"/dev/sdc"})["drives"].Items().size(), 1u);
}

TEST_F(ReportCommandTest, SettingsWithoutCredentialsAndTheLastHistoryRecords) {
  std::string history;
  for (int i = 1; i <= 8; ++i) {
    history += "{\"time\":\"2026-12-0" + std::to_string(i) +
               "T10:00:00Z\",\"outcome\":\"updated\",\"serial\":\"SERIAL-OF-DRIVE\",\"status\":" + std::to_string(i) +
               "}\n";
  }
  history += "{\"time\":\"2026-12-09";  // a record still being written
  m_dir.Write("history.jsonl", history);

  const JsonValue report = Report();
  const JsonValue& settings = report["settings"];
  EXPECT_EQ(settings["language"].AsNumber(), 6);
  EXPECT_EQ(settings["urls"]["URL0"].AsString(), "https://updates.example/fwu.ini");
  EXPECT_EQ(settings["urls"]["URL6"].AsString(), "http://example/?a=b@c");
  EXPECT_EQ(m_run.out.find("s3cret"), std::string::npos);

  const std::vector<JsonValue>& records = report["history"]["records"].Items();
  ASSERT_EQ(records.size(), 5u) << m_run.out;
  EXPECT_EQ(records.front()["status"].AsNumber(), 8) << "newest first";
  EXPECT_EQ(records.back()["status"].AsNumber(), 4);
  EXPECT_EQ(records.front()["serial"].AsString().substr(0, 1), "H");
  EXPECT_EQ(m_run.out.find("SERIAL-OF-DRIVE"), std::string::npos) << "serials are hashed here too";
  EXPECT_TRUE(report["recording"]["file"].IsNull());
  EXPECT_NE(report["recording"]["howTo"].AsString().find("--record"), std::string::npos);
}

}  // namespace
}  // namespace cobaltix
