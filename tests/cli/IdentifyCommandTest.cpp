// cobaltix-cli identify, run as a program: usage errors, devices that cannot be opened or
// identified, and a missing privilege on a real device.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/JsonText.h"
#include "tests/cli/ProgramRun.h"
#include "tests/support/CiSkip.h"
#include "tests/support/LoopBackedDisk.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

// Each case starts the program as a child process through RunCli and judges it only by its exit
// status and what it prints. Exit 0 goes with an identified drive, 1 with a refused command line
// or privilege, and 2 with a device that could not be opened or identified. Drives come from a
// simulation file in a temporary folder, named in COBALTIX_SIMULATION, or, with --direct, from a
// real path or loop device.
constexpr uid_t kNobody = 65534;
constexpr int kTimeOutSeconds = 30;

// Runs the command line program on the real system (or the simulation a case names),
// optionally as another user, killed after the time-out.
test::ProgramResult RunCli(const std::vector<std::string>& args, const test::Environment& env = {},
                           std::optional<uid_t> asUser = std::nullopt, const std::string& program = COBALTIX_CLI) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  test::ChildOptions options;
  options.env = {{"COBALTIX_SIMULATION", ""}};
  // A case's own COBALTIX_SIMULATION lands after the empty default, so the list names it twice;
  // the simulated cases rely on the later entry winning. Keep this order.
  options.env.insert(options.env.end(), env.begin(), env.end());
  options.user = asUser;
  options.timeout = std::chrono::seconds(kTimeOutSeconds);
  return test::RunProgram(argv, options);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(IdentifyCommand, UsageErrorsExitWithOne) {
  // In order: no device, an option but no device, two devices, an unknown option. The last two do
  // name devices, yet expect 1 and not the 2 of a device that fails to open.
  const std::vector<std::vector<std::string>> bad = {
      {"identify"}, {"identify", "--json"}, {"identify", "/dev/a", "/dev/b"}, {"identify", "--frobnicate", "/dev/a"}};
  for (const auto& args : bad) {
    const test::ProgramResult r = RunCli(args);
    EXPECT_EQ(r.exitStatus, 1) << args.size();
    EXPECT_TRUE(Contains(r.err, "usage: cobaltix-cli identify DEVICE [--json]")) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(IdentifyCommand, MissingDeviceIsStatusFiveAndExitTwo) {
  // Without root the program refuses --direct with exit 1, as DirectWithoutRootIsRefused shows, so
  // the 2 expected below could not come.
  if (::geteuid() != 0) GTEST_SKIP() << "--direct needs root";
  const test::ProgramResult r = RunCli({"--direct", "identify", "/nonexistent/cobaltix-disk", "--json"});
  EXPECT_EQ(r.exitStatus, 2);
  // JsonField gives the member as JSON text, so a string is compared with its quotes, while null
  // and numbers stand bare. A missing key would give <absent>, which differs from the empty
  // strings expected for model and revision.
  EXPECT_EQ(test::JsonField(r.out, "devicePath"), R"("/nonexistent/cobaltix-disk")");
  EXPECT_EQ(test::JsonField(r.out, "transport"), "null");
  EXPECT_EQ(test::JsonField(r.out, "status"), "5");
  EXPECT_EQ(test::JsonField(r.out, "model"), R"("")");
  EXPECT_EQ(test::JsonField(r.out, "revision"), R"("")");
  EXPECT_TRUE(Contains(r.err, "No such file or directory")) << r.err;
  // The run is already root, so a hint about root would hide the real cause.
  EXPECT_FALSE(Contains(r.err, "Root is needed")) << r.err;
}

TEST(IdentifyCommand, SimulationWithoutThatDiskCannotOpenIt) {
  test::TempDir dir;
  const test::ProgramResult r =
      RunCli({"identify", "/dev/cobaltix-no-such-disk", "--json"}, {{"COBALTIX_SIMULATION", dir / "missing.ini"}});
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_EQ(test::JsonField(r.out, "status"), "5");
}

TEST(IdentifyCommand, ControlCharactersFromTheDriveNeverReachTheTerminal) {
  test::TempDir dir;
  // The literal is split after \x07 because a hex escape takes every hex digit that follows:
  // "\x071" would be the single character 0x71, a "q". After \x1b no split is needed, as "[" is no
  // hex digit.
  const std::string sim = dir.Write("machine.ini",
                                    "[Disk0]\nVid=3A7C\nDevicePath=/dev/sdb\nModel=EVIL\x1b[2J\nRevision=0\x07"
                                    "1\n");
  const test::ProgramResult r = RunCli({"identify", "/dev/sdb"}, {{"COBALTIX_SIMULATION", sim}});
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
  // One question mark replaces each control character and the rest stays, so the escape sequence
  // is printed as plain text.
  EXPECT_TRUE(Contains(r.out, "Model      EVIL?[2J\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Revision   0?1\n")) << r.out;
  const test::ProgramResult json = RunCli({"identify", "/dev/sdb", "--json"}, {{"COBALTIX_SIMULATION", sim}});
  EXPECT_EQ(json.out.find('\x1b'), std::string::npos) << json.out;
  EXPECT_EQ(json.out.find('\x07'), std::string::npos) << json.out;
  const json::Value identified = test::ParseJson(json.out);
  // The raw output held no control bytes, yet the parsed value has them again: JSON output must
  // escape them, not drop or replace them.
  EXPECT_EQ(json::String(identified, "model"), "EVIL\x1b[2J");
  EXPECT_EQ(json::String(identified, "revision"),
            "0\x07"
            "1");
}

TEST(IdentifyCommand, BridgeWithoutSatIsToldAsSuchWithTheDesignedStatus) {
  test::TempDir dir;
  const std::string sim = dir.Write("machine.ini", "[Disk0]\nVid=3A7C\nDevicePath=/dev/sdb\nSat=0\nModel=M\n");
  const test::ProgramResult r = RunCli({"identify", "/dev/sdb"}, {{"COBALTIX_SIMULATION", sim}});
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_TRUE(Contains(r.out, "Status     4 (the USB bridge does not pass ATA commands through)\n")) << r.out;
  EXPECT_TRUE(Contains(r.err, "cannot be updated over it")) << r.err;
  const test::ProgramResult json = RunCli({"identify", "/dev/sdb", "--json"}, {{"COBALTIX_SIMULATION", sim}});
  EXPECT_EQ(test::JsonField(json.out, "transport"), R"("usb")");
  EXPECT_EQ(test::JsonField(json.out, "status"), "4");
  EXPECT_EQ(test::JsonField(json.out, "detail"), R"("the USB bridge does not pass ATA commands through")");
}

TEST(IdentifyCommand, JsonTellsWhatTheDriveClaimsAboutDownloadMicrocode) {
  test::TempDir dir;
  // Of the expected limits only MaxSegmentBlocks is set here, and it comes back as maxBlocks; the
  // other values are what the simulation gives when the file is silent.
  const std::string sim =
      dir.Write("machine.ini", "[Disk0]\nVid=3A7C\nDevicePath=/dev/sdb\nModel=M\nMaxSegmentBlocks=64\n");
  const test::ProgramResult json = RunCli({"identify", "/dev/sdb", "--json"}, {{"COBALTIX_SIMULATION", sim}});
  EXPECT_EQ(json.exitStatus, 0) << json.err;
  EXPECT_EQ(test::JsonField(json.out, "downloadMicrocode"),
            R"({"supported":true,"offsetsSupported":true,"offsetsEnabled":true,"minBlocks":1,"maxBlocks":64})");
}

TEST(IdentifyCommand, FileThatIsNoDiskReportsItsStatus) {
  test::TempDir dir;
  const std::string path = dir.Write("image.bin", std::string(4096, '\0'));
  if (::geteuid() != 0) GTEST_SKIP() << "--direct needs root";
  const test::ProgramResult r = RunCli({"--direct", "identify", path});
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_TRUE(Contains(r.out, "Transport  direct")) << r.out;
  // The space after the 7 keeps a longer number such as 70 from matching. The file exists and can
  // be opened, hence 7 and not the 5 of a missing path.
  EXPECT_TRUE(Contains(r.out, "Status     7 ")) << r.out;
}

class IdentifyOnLoopDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!m_disk.Available()) COBALTIX_SKIP_OUTSIDE_CI("skipped: " << m_disk.Reason());
  }
  // Must stay declared before m_disk, whose initializer uses this folder. Members are destroyed in
  // reverse order, so the disk goes before the folder that holds its image.
  test::TempDir m_dir;
  test::LoopBackedDisk m_disk{m_dir / "disk.img", 1 << 20};
};

TEST_F(IdentifyOnLoopDevice, DiskWithoutAtaPassThroughReportsItsStatusCode) {
  const test::ProgramResult human = RunCli({"--direct", "identify", m_disk.Path()});
  EXPECT_EQ(human.exitStatus, 2);
  EXPECT_TRUE(Contains(human.out, "Device     " + m_disk.Path())) << human.out;
  EXPECT_TRUE(Contains(human.out, "Transport  direct")) << human.out;
  EXPECT_TRUE(Contains(human.out, "Status     7 ")) << human.out;

  // Here --json stands before the device, elsewhere after it; both orders must work.
  const test::ProgramResult json = RunCli({"--direct", "identify", "--json", m_disk.Path()});
  EXPECT_EQ(json.exitStatus, 2);
  const json::Value identified = test::ParseJson(json.out);
  EXPECT_EQ(json::String(identified, "devicePath"), m_disk.Path());
  EXPECT_EQ(json::String(identified, "transport"), "direct");
  EXPECT_EQ(json::Number(identified, "status"), 7);
  EXPECT_EQ(json::String(identified, "model"), "");
  EXPECT_EQ(json::String(identified, "revision"), "");
}

// A user other than root asks the service; running the steps in the program is refused
// before any device is opened.
TEST_F(IdentifyOnLoopDevice, DirectWithoutRootIsRefused) {
  // The build folder may be closed to other users (a clone in a private temporary folder), so
  // the program runs as nobody from a folder that anyone may enter.
  test::TempDir open;
  std::filesystem::permissions(open.Path(), std::filesystem::perms(0755));
  test::PlaceProgram(COBALTIX_CLI, open.Path());
  // PlaceProgram keeps the file name, so the same name is joined to the folder here.
  const std::string cli = (open.Path() / std::filesystem::path(COBALTIX_CLI).filename()).string();
  const test::ProgramResult r = RunCli({"--direct", "identify", m_disk.Path()}, {}, kNobody, cli);
  // Checked first, because a program that never started as the other user has no exit status to
  // judge.
  if (!r.started) COBALTIX_SKIP_OUTSIDE_CI("skipped: " << r.err);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_TRUE(r.out.empty()) << r.out;
  EXPECT_TRUE(Contains(r.err, "--direct runs the drive steps in this program and needs root")) << r.err;
}

}  // namespace
}  // namespace cobaltix
