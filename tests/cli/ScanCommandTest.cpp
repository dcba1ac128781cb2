// cobaltix-cli scan, run as a program on simulated machines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/JsonText.h"
#include "tests/cli/ProgramRun.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

// Runs the program with COBALTIX_SIMULATION set.
test::ProgramResult RunScan(const std::string& simulation, std::vector<std::string> args) {
  args.insert(args.begin(), "scan");
  return test::RunProgram(COBALTIX_CLI, args, {{"COBALTIX_SIMULATION", simulation}});
}

const char kMachine[] =
    "[Disk0]\nVid=0BC2\nPid=2344\nFriendlyName=Corvane Traveller USB Device\nDevicePath=/dev/sdc\n"
    "Model=CORVANE TRV-1T\nRevision=0001\nVolumes=sdc1\n\n"
    "[Disk1]\nVid=3A7C\nPid=00A1\nFriendlyName=VALDREN \"Orlet\" Portable USB Device\nDevicePath=/dev/sdb\n"
    "Model=VALDREN ORLET-2T\nRevision=0102\nVolumes=sdb1,sdb2\nMounted=sdb1\n\n"
    "[Disk2]\nVid=3A7C\nPid=2002\nFriendlyName=VALDREN Desk USB Device\nDevicePath=/dev/sdd\n"
    "Model=VALDREN DESK-4T\nRevision=0200\n";

class ScanCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(COBALTIX_SUPPORTED_VENDOR) != "0x3A7C") GTEST_SKIP() << "the machines carry vendor 3A7C";
  }
  test::TempDir dir;
};

TEST_F(ScanCommand, JsonListsEveryCandidate) {
  const test::ProgramResult r = RunScan(dir.Write("machine.ini", kMachine), {"--json"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(
      r.out,
      "{\"devices\":["
      "{\"devicePath\":\"/dev/sdb\",\"vid\":\"3A7C\",\"pid\":\"00A1\","
      "\"friendlyName\":\"VALDREN \\\"Orlet\\\" Portable USB Device\",\"model\":\"VALDREN ORLET-2T\","
      "\"revision\":\"0102\",\"volumes\":[\"sdb1\",\"sdb2\"],\"driveMask\":3,"
      "\"displayName\":\"(sdb1,sdb2) VALDREN \\\"Orlet\\\" Portable USB Device\","
      "\"downloadMicrocode\":{\"supported\":true,\"offsetsSupported\":true,\"offsetsEnabled\":true,\"minBlocks\":1,"
      "\"maxBlocks\":128}},"
      "{\"devicePath\":\"/dev/sdd\",\"vid\":\"3A7C\",\"pid\":\"2002\",\"friendlyName\":\"VALDREN Desk USB Device\","
      "\"model\":\"VALDREN DESK-4T\",\"revision\":\"0200\",\"volumes\":[],\"driveMask\":0,"
      "\"displayName\":\"VALDREN Desk USB Device\","
      "\"downloadMicrocode\":{\"supported\":true,\"offsetsSupported\":true,\"offsetsEnabled\":true,\"minBlocks\":1,"
      "\"maxBlocks\":128}}]}\n");
}

TEST_F(ScanCommand, TableHasAHeaderAndOneAlignedRowPerCandidate) {
  const test::ProgramResult r = RunScan(dir.Write("machine.ini", kMachine), {});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(r.out.substr(start, end - start));
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0].rfind("DEVICE", 0), 0u);
  for (const char* column :
       {"VID", "PID", "MODEL", "REVISION", "VOLUMES", "DRIVEMASK", "FRIENDLY NAME", "DISPLAY NAME"})
    EXPECT_NE(lines[0].find(column), std::string::npos) << column;
  EXPECT_EQ(lines[1].rfind("/dev/sdb", 0), 0u);
  for (const char* value : {"3A7C", "00A1", "VALDREN ORLET-2T", "0102", "sdb1,sdb2", "0x00000003",
                            "(sdb1,sdb2) VALDREN \"Orlet\" Portable USB Device"})
    EXPECT_NE(lines[1].find(value), std::string::npos) << value;
  // Columns line up: each value starts where its heading does.
  EXPECT_EQ(lines[1].find("0x00000003"), lines[0].find("DRIVEMASK"));
  EXPECT_EQ(lines[2].find("0x00000000"), lines[0].find("DRIVEMASK"));
  EXPECT_EQ(lines[2].find(" - "), lines[0].find("VOLUMES") - 1) << "no volumes is shown as -";
}

TEST_F(ScanCommand, ControlCharactersFromTheDeviceNeverReachTheTerminal) {
  const test::ProgramResult r =
      RunScan(dir.Write("machine.ini",
                        "[Disk0]\nVid=3A7C\nDevicePath=/dev/sdb\nFriendlyName=EVIL\x1b]0;pwned\x07 USB Device\n"
                        "Model=EVIL\x1b[2J\n"),
              {});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.out.find('\x07'), std::string::npos);
  EXPECT_NE(r.out.find("EVIL?]0;pwned? USB Device"), std::string::npos) << r.out;
  const test::ProgramResult json = RunScan(dir / "machine.ini", {"--json"});
  EXPECT_EQ(json.out.find('\x1b'), std::string::npos) << json.out;
  const json::Value scanned = test::ParseJson(json.out);
  const json::Value& devices = json::Items(scanned, "devices");
  ASSERT_EQ(devices.size(), 1u) << json.out;
  EXPECT_EQ(json::String(devices[0], "friendlyName"), "EVIL\x1b]0;pwned\x07 USB Device");
  EXPECT_EQ(json::String(devices[0], "model"), "EVIL\x1b[2J");
}

// A disk behind a bridge without SAT is seen, named with its VID/PID, and not offered
// because the bridge itself refuses the ATA PASS-THROUGH block, not the drive.
TEST_F(ScanCommand, VerboseTellsWhyEachUsbDiskIsOrIsNotOffered) {
  const std::string sim = dir.Write(
      "machine.ini", std::string(kMachine) +
                         "\n[Disk3]\nVid=3A7C\nPid=0042\nFriendlyName=Plain Bridge USB Device\nDevicePath=/dev/sde\n"
                         "Sat=0\nModel=VALDREN ORLET-2T\n");
  const test::ProgramResult text = RunScan(sim, {"--verbose"});
  EXPECT_EQ(text.exitStatus, 0) << text.err;
  EXPECT_NE(text.out.find("USB disks seen: 4\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("/dev/sdc  0BC2:2344  Corvane Traveller USB Device  not offered: its USB vendor is not the "
                          "supported one\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("/dev/sdb  3A7C:00A1  VALDREN \"Orlet\" Portable USB Device  offered\n"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("/dev/sde  3A7C:0042  Plain Bridge USB Device  not offered: the USB bridge does not pass ATA "
                          "commands through (status 4)\n"),
            std::string::npos)
      << text.out;

  const test::ProgramResult json = RunScan(sim, {"--json", "--verbose"});
  const json::Value scanned = test::ParseJson(json.out);
  std::string plainBridge;
  for (const json::Value& disk : json::Items(scanned, "disks")) {
    if (json::String(disk, "devicePath") == "/dev/sde") plainBridge = json::Text(disk);
  }
  EXPECT_EQ(plainBridge,
            R"({"devicePath":"/dev/sde","vid":"3A7C","pid":"0042","friendlyName":"Plain Bridge USB Device",)"
            R"("offered":false,"status":4,"detail":"the USB bridge does not pass ATA commands through"})")
      << json.out;
  // Without --verbose the JSON keeps its designed shape.
  EXPECT_FALSE(json::Has(test::ParseJson(RunScan(sim, {"--json"}).out), "disks"));
}

TEST_F(ScanCommand, NoCandidateIsNoErrorAndBadArgumentsAreUsageErrors) {
  const std::string missing = dir / "missing.ini";
  test::ProgramResult r = RunScan(missing, {});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, "No supported drive found.\n");
  r = RunScan(missing, {"--json"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, "{\"devices\":[]}\n");
  r = RunScan(missing, {"--frobnicate"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.err.find("usage: cobaltix-cli scan [--json]"), std::string::npos);
  EXPECT_TRUE(r.out.empty());
}

}  // namespace
}  // namespace cobaltix
