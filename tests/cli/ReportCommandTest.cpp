// `cobaltix-cli report`: one thing a user can attach. It must tell the drive's bridge and
// DOWNLOAD MICROCODE words, the settings without secrets and the last history records.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/JsonText.h"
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
  json::Value Report(const std::vector<std::string>& extraArgs = {}) {
    std::vector<std::string> args = {"report", "--json"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    m_run = RunProgram(COBALTIX_CLI_PATH, args,
                       {{"COBALTIX_SIMULATION", m_simulation},
                        {"COBALTIX_SETTINGS", m_settings},
                        {"COBALTIX_HISTORY", m_history},
                        {"COBALTIX_RECORD", ""},
                        {"COBALTIX_REPLAY", ""}});
    return test::ParseJson(m_run.out);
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
  const json::Value report = Report();
  EXPECT_EQ(m_run.exitStatus, 0) << m_run.err;
  EXPECT_FALSE(json::String(report, "version").empty());
  EXPECT_FALSE(json::String(report, "kernel").empty());
  const json::Value& drives = json::Items(report, "drives");
  ASSERT_EQ(drives.size(), 2u);
  const json::Value& drive = drives[0];
  EXPECT_EQ(json::String(drive, "devicePath"), "/dev/sdb");
  EXPECT_EQ(json::String(drive, "driver"), "usb-storage");
  EXPECT_EQ(json::Number(drive, "vid"), 0x3A7C);
  EXPECT_EQ(json::String(json::Member(drive, "queue"), "max_hw_sectors_kb"), "64");
  const json::Value& identify = json::Member(drive, "identify");
  EXPECT_EQ(json::Number(identify, "status", -1), 0);
  EXPECT_EQ(json::String(identify, "model"), "VALDREN ORLET-2T");
  EXPECT_EQ(json::String(identify, "revision"), "0102");
  EXPECT_TRUE(json::Flag(json::Member(identify, "downloadMicrocode"), "supported"));
  EXPECT_EQ(json::String(json::Member(identify, "words"), "83"), "7D01");
  EXPECT_EQ(json::Number(json::Member(identify, "words"), "235"), 128);
  EXPECT_EQ(json::String(identify, "serialHash").substr(0, 1), "H");
  EXPECT_EQ(m_run.out.find("SIMSDB"), std::string::npos) << "the serial number itself stays out";

  // A bridge that refuses ATA pass-through is still listed, with the status it gave.
  const json::Value& refusing = json::Member(drives[1], "identify");
  EXPECT_NE(json::Number(refusing, "status"), 0);
  EXPECT_FALSE(json::Has(refusing, "model"));

  // One device asked for: only it.
  EXPECT_EQ(json::Items(Report({"/dev/sdc"}), "drives").size(), 1u);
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

  const json::Value report = Report();
  const json::Value& settings = json::Member(report, "settings");
  EXPECT_EQ(json::Number(settings, "language"), 6);
  EXPECT_EQ(json::String(json::Member(settings, "urls"), "URL0"), "https://updates.example/fwu.ini");
  EXPECT_EQ(json::String(json::Member(settings, "urls"), "URL6"), "http://example/?a=b@c");
  EXPECT_EQ(m_run.out.find("s3cret"), std::string::npos);

  const json::Value& records = json::Items(json::Member(report, "history"), "records");
  ASSERT_EQ(records.size(), 5u) << m_run.out;
  EXPECT_EQ(json::Number(records.front(), "status"), 8) << "newest first";
  EXPECT_EQ(json::Number(records.back(), "status"), 4);
  EXPECT_EQ(json::String(records.front(), "serial").substr(0, 1), "H");
  EXPECT_EQ(m_run.out.find("SERIAL-OF-DRIVE"), std::string::npos) << "serials are hashed here too";
  EXPECT_TRUE(json::Member(json::Member(report, "recording"), "file").is_null());
  EXPECT_NE(json::String(json::Member(report, "recording"), "howTo").find("--record"), std::string::npos);
}

// Each IDENTIFY word and bit about DOWNLOAD MICROCODE, pinned to the field it sets in every
// output that shows it: scan, identify, check and report, JSON and text. Word 83 bit 0 and
// word 86 bit 0: the command; words 119 and 120 bit 4: its mode 03h (with offsets), supported
// and enabled; bits 15:14 of 83, 119 and 120 must read 01b for the word to count; words 234
// and 235: the segment sizes of mode 03h, 0 or FFFFh when not stated.
struct WordCase {
  const char* name;
  const char* diskKeys;
  bool supported;
  bool offsetsSupported;
  bool offsetsEnabled;
  const char* minBlocks;  // as JSON: a number or null
  const char* maxBlocks;
  const char* summary;  // the text line of identify, check and report
};
void PrintTo(const WordCase& c, std::ostream* os) { *os << c.name; }

class IdentifyWordsTest : public ::testing::TestWithParam<WordCase> {
 protected:
  ProgramResult Cli(const std::vector<std::string>& args) {
    return RunProgram(COBALTIX_CLI_PATH, args,
                      {{"COBALTIX_SIMULATION", m_simulation},
                       {"COBALTIX_SETTINGS", m_dir / "none.ini"},
                       {"COBALTIX_HISTORY", m_dir / "history.jsonl"},
                       {"COBALTIX_RECORD", ""},
                       {"COBALTIX_REPLAY", ""}});
  }
  void ExpectFields(const json::Value& microcode, const std::string& where) {
    const WordCase& c = GetParam();
    SCOPED_TRACE(where);
    EXPECT_EQ(json::Text(microcode), std::string("{\"supported\":") + (c.supported ? "true" : "false") +
                                         ",\"offsetsSupported\":" + (c.offsetsSupported ? "true" : "false") +
                                         ",\"offsetsEnabled\":" + (c.offsetsEnabled ? "true" : "false") +
                                         ",\"minBlocks\":" + c.minBlocks + ",\"maxBlocks\":" + c.maxBlocks + "}");
  }

  TempDir m_dir;
  std::string m_simulation =
      m_dir.Write("sim.ini", std::string("[Disk0]\nVid=3A7C\nPid=2001\nFriendlyName=VALDREN Orlet Portable USB Device\n"
                                         "DevicePath=/dev/sdb\nModel=VALDREN ORLET-2T\nRevision=0102\n") +
                                 GetParam().diskKeys + "\n[Power]\nACLineStatus=1\n");
};

TEST_P(IdentifyWordsTest, EveryOutputShowsTheSameField) {
  const WordCase& c = GetParam();
  const ProgramResult scan = Cli({"scan", "--json"});
  ASSERT_EQ(scan.exitStatus, 0) << scan.err;
  const json::Value scanned = test::ParseJson(scan.out);
  const json::Value& devices = json::Items(scanned, "devices");
  ASSERT_EQ(devices.size(), 1u) << scan.out;
  ExpectFields(json::Member(devices[0], "downloadMicrocode"), "scan --json");

  const ProgramResult identify = Cli({"identify", "/dev/sdb", "--json"});
  ExpectFields(json::Member(test::ParseJson(identify.out), "downloadMicrocode"), "identify --json");
  const ProgramResult identifyText = Cli({"identify", "/dev/sdb"});
  EXPECT_NE(identifyText.out.find(std::string("Microcode  ") + c.summary + "\n"), std::string::npos)
      << identifyText.out;

  const ProgramResult check = Cli({"check", "--json"});
  ExpectFields(json::Member(test::ParseJson(check.out), "downloadMicrocode"), "check --json");
  const ProgramResult checkText = Cli({"check"});
  EXPECT_NE(checkText.out.find(std::string("Microcode: ") + c.summary + "\n"), std::string::npos) << checkText.out;

  const ProgramResult report = Cli({"report", "--json"});
  const json::Value reported = test::ParseJson(report.out);
  const json::Value& drives = json::Items(reported, "drives");
  ASSERT_EQ(drives.size(), 1u) << report.out;
  const json::Value& fromIdentify = json::Member(drives[0], "identify");
  ExpectFields(json::Member(fromIdentify, "downloadMicrocode"), "report --json");
  const ProgramResult reportText = Cli({"report"});
  EXPECT_NE(reportText.out.find(std::string("DOWNLOAD MICROCODE: ") + c.summary + "\n"), std::string::npos)
      << reportText.out;
  // The raw words stay beside the decoding, as the drive sent them.
  const json::Value& words = json::Member(fromIdentify, "words");
  const std::string wordsLine = "IDENTIFY words: 83 " + json::String(words, "83") + ", 86 " +
                                json::String(words, "86") + ", 119 " + json::String(words, "119") + ", 120 " +
                                json::String(words, "120") + ", 234 " + std::to_string(json::Number(words, "234")) +
                                ", 235 " + std::to_string(json::Number(words, "235")) + "\n";
  EXPECT_NE(reportText.out.find(wordsLine), std::string::npos) << reportText.out;
  for (const char* key : {"Word83", "Word86", "Word119", "Word120"}) {
    const std::string setting = std::string(key) + "=";
    const size_t at = std::string(c.diskKeys).find(setting);
    if (at != std::string::npos) {
      EXPECT_EQ(json::String(words, key + 4), std::string(c.diskKeys).substr(at + setting.size(), 4)) << key;
    }
  }
  EXPECT_EQ(reportText.out.find("DMA"), std::string::npos) << "no field of these words is about DMA";
}

INSTANTIATE_TEST_SUITE_P(
    Words, IdentifyWordsTest,
    ::testing::Values(WordCase{"all_claimed", "", true, true, true, "1", "128",
                               "supported, mode 03h supported, segments of 1 to 128 blocks"},
                      WordCase{"word86_bit0_clear", "Word86=BC00\n", false, true, true, "1", "128",
                               "not advertised, mode 03h supported, segments of 1 to 128 blocks"},
                      WordCase{"word83_bit0_clear", "Word83=7D00\n", false, true, true, "1", "128",
                               "not advertised, mode 03h supported, segments of 1 to 128 blocks"},
                      WordCase{"word83_not_valid", "Word83=3D01\n", false, true, true, "1", "128",
                               "not advertised, mode 03h supported, segments of 1 to 128 blocks"},
                      WordCase{"word119_bit4_clear", "Word119=4000\n", true, false, true, "1", "128",
                               "supported, mode 03h supported, segments of 1 to 128 blocks"},
                      WordCase{"word119_not_valid", "Word119=C010\n", true, false, true, "1", "128",
                               "supported, mode 03h supported, segments of 1 to 128 blocks"},
                      WordCase{"word120_bit4_clear", "Word120=4000\n", true, true, false, "1", "128",
                               "supported, mode 03h supported, segments of 1 to 128 blocks"},
                      WordCase{"no_mode3", "Word119=4000\nWord120=0010\n", true, false, false, "1", "128",
                               "supported, mode 03h not advertised, segments of 1 to 128 blocks"},
                      WordCase{"sizes_not_stated", "MicrocodeMinBlocks=0\nMicrocodeMaxBlocks=65535\n", true, true, true,
                               "null", "null", "supported, mode 03h supported"},
                      WordCase{"sizes_stated", "MicrocodeMinBlocks=8\nMicrocodeMaxBlocks=64\n", true, true, true, "8",
                               "64", "supported, mode 03h supported, segments of 8 to 64 blocks"}),
    [](const ::testing::TestParamInfo<WordCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cobaltix
