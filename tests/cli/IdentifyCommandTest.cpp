// cobaltix-cli identify, run as a program: usage errors, devices that cannot be opened or
// identified, and a missing privilege on a real device.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "common/JsonText.h"
#include "tests/cli/ProgramRun.h"
#include "tests/support/LoopBackedDisk.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

constexpr uid_t kNobody = 65534;
constexpr int kTimeOutSeconds = 30;

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the command line program with an argument vector (no shell), optionally as another
// user and with extra environment, and collects its output. Killed after the time-out.
RunResult RunCli(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env = {},
                 uid_t asUser = static_cast<uid_t>(-1)) {
  RunResult result;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return result;
  std::vector<std::string> argvStrings = {COBALTIX_CLI};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    ::unsetenv("COBALTIX_SIMULATION");
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    if (asUser != static_cast<uid_t>(-1)) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(asUser) != 0 || ::setuid(asUser) != 0) ::_exit(126);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeOutSeconds);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    if (::poll(fds, 2, 1000) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  if (open > 0) ::kill(pid, SIGKILL);
  for (pollfd& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(IdentifyCommand, UsageErrorsExitWithOne) {
  const std::vector<std::vector<std::string>> bad = {
      {"identify"}, {"identify", "--json"}, {"identify", "/dev/a", "/dev/b"}, {"identify", "--frobnicate", "/dev/a"}};
  for (const auto& args : bad) {
    const RunResult r = RunCli(args);
    EXPECT_EQ(r.exitCode, 1) << args.size();
    EXPECT_TRUE(Contains(r.err, "usage: cobaltix-cli identify DEVICE [--json]")) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(IdentifyCommand, MissingDeviceIsStatusFiveAndExitTwo) {
  const RunResult r = RunCli({"identify", "/nonexistent/cobaltix-disk", "--json"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(test::JsonField(r.out, "devicePath"), R"("/nonexistent/cobaltix-disk")");
  EXPECT_EQ(test::JsonField(r.out, "transport"), "null");
  EXPECT_EQ(test::JsonField(r.out, "status"), "5");
  EXPECT_EQ(test::JsonField(r.out, "model"), R"("")");
  EXPECT_EQ(test::JsonField(r.out, "revision"), R"("")");
  EXPECT_TRUE(Contains(r.err, "No such file or directory")) << r.err;
  EXPECT_FALSE(Contains(r.err, "Root is needed")) << r.err;
}

TEST(IdentifyCommand, SimulationWithoutThatDiskCannotOpenIt) {
  test::TempDir dir;
  const RunResult r =
      RunCli({"identify", "/dev/cobaltix-no-such-disk", "--json"}, {{"COBALTIX_SIMULATION", dir / "missing.ini"}});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(test::JsonField(r.out, "status"), "5");
}

TEST(IdentifyCommand, ControlCharactersFromTheDriveNeverReachTheTerminal) {
  test::TempDir dir;
  const std::string sim = dir.Write("machine.ini",
                                    "[Disk0]\nVid=3A7C\nDevicePath=/dev/sdb\nModel=EVIL\x1b[2J\nRevision=0\x07"
                                    "1\n");
  const RunResult r = RunCli({"identify", "/dev/sdb"}, {{"COBALTIX_SIMULATION", sim}});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
  EXPECT_TRUE(Contains(r.out, "Model      EVIL?[2J\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Revision   0?1\n")) << r.out;
  const RunResult json = RunCli({"identify", "/dev/sdb", "--json"}, {{"COBALTIX_SIMULATION", sim}});
  EXPECT_EQ(json.out.find('\x1b'), std::string::npos) << json.out;
  EXPECT_EQ(json.out.find('\x07'), std::string::npos) << json.out;
  const json::Value identified = test::ParseJson(json.out);
  EXPECT_EQ(json::String(identified, "model"), "EVIL\x1b[2J");
  EXPECT_EQ(json::String(identified, "revision"),
            "0\x07"
            "1");
}

TEST(IdentifyCommand, BridgeWithoutSatIsToldAsSuchWithTheDesignedStatus) {
  test::TempDir dir;
  const std::string sim = dir.Write("machine.ini", "[Disk0]\nVid=3A7C\nDevicePath=/dev/sdb\nSat=0\nModel=M\n");
  const RunResult r = RunCli({"identify", "/dev/sdb"}, {{"COBALTIX_SIMULATION", sim}});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(Contains(r.out, "Status     4 (the USB bridge does not pass ATA commands through)\n")) << r.out;
  EXPECT_TRUE(Contains(r.err, "cannot be updated over it")) << r.err;
  const RunResult json = RunCli({"identify", "/dev/sdb", "--json"}, {{"COBALTIX_SIMULATION", sim}});
  EXPECT_EQ(test::JsonField(json.out, "transport"), R"("usb")");
  EXPECT_EQ(test::JsonField(json.out, "status"), "4");
  EXPECT_EQ(test::JsonField(json.out, "detail"), R"("the USB bridge does not pass ATA commands through")");
}

TEST(IdentifyCommand, JsonTellsWhatTheDriveClaimsAboutDownloadMicrocode) {
  test::TempDir dir;
  const std::string sim =
      dir.Write("machine.ini", "[Disk0]\nVid=3A7C\nDevicePath=/dev/sdb\nModel=M\nMaxSegmentBlocks=64\n");
  const RunResult json = RunCli({"identify", "/dev/sdb", "--json"}, {{"COBALTIX_SIMULATION", sim}});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(test::JsonField(json.out, "downloadMicrocode"),
            R"({"supported":true,"offsetsSupported":true,"offsetsEnabled":true,"minBlocks":1,"maxBlocks":64})");
}

TEST(IdentifyCommand, FileThatIsNoDiskReportsItsStatus) {
  test::TempDir dir;
  const std::string path = dir.Write("image.bin", std::string(4096, '\0'));
  const RunResult r = RunCli({"identify", path});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(Contains(r.out, "Transport  direct")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Status     7 ")) << r.out;
}

class IdentifyOnLoopDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!m_disk.Available()) GTEST_SKIP() << "skipped: " << m_disk.Reason();
  }
  test::TempDir m_dir;
  test::LoopBackedDisk m_disk{m_dir / "disk.img", 1 << 20};
};

TEST_F(IdentifyOnLoopDevice, DiskWithoutAtaPassThroughReportsItsStatusCode) {
  const RunResult human = RunCli({"identify", m_disk.Path()});
  EXPECT_EQ(human.exitCode, 2);
  EXPECT_TRUE(Contains(human.out, "Device     " + m_disk.Path())) << human.out;
  EXPECT_TRUE(Contains(human.out, "Transport  direct")) << human.out;
  EXPECT_TRUE(Contains(human.out, "Status     7 ")) << human.out;

  const RunResult json = RunCli({"identify", "--json", m_disk.Path()});
  EXPECT_EQ(json.exitCode, 2);
  const json::Value identified = test::ParseJson(json.out);
  EXPECT_EQ(json::String(identified, "devicePath"), m_disk.Path());
  EXPECT_EQ(json::String(identified, "transport"), "direct");
  EXPECT_EQ(json::Number(identified, "status"), 7);
  EXPECT_EQ(json::String(identified, "model"), "");
  EXPECT_EQ(json::String(identified, "revision"), "");
}

TEST_F(IdentifyOnLoopDevice, WithoutRootSaysRootIsNeeded) {
  const RunResult r = RunCli({"identify", m_disk.Path()}, {}, kNobody);
  if (r.exitCode == 126) GTEST_SKIP() << "skipped: could not drop privileges to user nobody";
  if (r.exitCode == 127) GTEST_SKIP() << "skipped: user nobody cannot run the built program from here";
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(Contains(r.out, "Status     5 ")) << r.out;
  EXPECT_TRUE(Contains(r.err, "Root is needed")) << r.err;
}

}  // namespace
}  // namespace cobaltix
