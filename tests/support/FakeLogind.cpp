#include "tests/support/FakeLogind.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

extern char** environ;

namespace cobaltix::test {
namespace {

constexpr char kDbusDaemon[] = "/usr/bin/dbus-daemon";
constexpr char kDbusSend[] = "/usr/bin/dbus-send";
// Debian's interpreter, where python3-dbusmock is installed (not whatever python3 is first on PATH).
constexpr char kPython[] = "/usr/bin/python3";
constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kPoll = std::chrono::milliseconds(50);

// A system bus that lets its one user own any name and call anything, file descriptors
// included.
constexpr char kBusConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

// Starts program with argv and DBUS_SYSTEM_BUS_ADDRESS set; stdout into outFd (or /dev/null).
pid_t Spawn(const std::vector<std::string>& args, const std::string& address, int outFd = -1) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0) != 0) envStrings.emplace_back(*e);
  }
  envStrings.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + address);
  std::vector<char*> envp;
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings = args;
  std::vector<char*> argv;
  for (std::string& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  Wait(pid);
  pid = -1;
}

// Runs a short command and returns its stdout; ok tells whether it exited with 0.
std::string Capture(const std::vector<std::string>& args, const std::string& address, bool& ok) {
  ok = false;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  const pid_t pid = Spawn(args, address, out[1]);
  close(out[1]);
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(out[0], buffer, sizeof buffer)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  close(out[0]);
  ok = pid > 0 && Wait(pid) == 0;
  return text;
}

std::vector<std::string> LogindCall(const std::string& method) {
  return {kDbusSend,
          "--system",
          "--print-reply",
          "--reply-timeout=2000",
          "--dest=org.freedesktop.login1",
          "/org/freedesktop/login1",
          "org.freedesktop.login1.Manager." + method};
}

}  // namespace

bool FakeLogind::Available() {
  if (access(kDbusDaemon, X_OK) != 0 || access(kDbusSend, X_OK) != 0 || access(kPython, X_OK) != 0) return false;
  bool ok = false;
  Capture({kPython, "-c", "import dbusmock"}, "", ok);
  return ok;
}

FakeLogind::FakeLogind(bool withLogind) {
  std::string pattern = (std::filesystem::temp_directory_path() / "cobaltix-bus-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return;
  m_folder = pattern;
  const std::string socket = m_folder + "/system_bus_socket";
  m_address = "unix:path=" + socket;
  std::string config = kBusConfig;
  config.replace(config.find("@SOCKET@"), 8, socket);
  std::ofstream(m_folder + "/system.conf") << config;

  m_daemon = Spawn({kDbusDaemon, "--nofork", "--nopidfile", "--config-file=" + m_folder + "/system.conf"}, m_address);
  if (m_daemon <= 0) return;
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  bool ok = false;
  while (!ok && std::chrono::steady_clock::now() < deadline) {
    Capture({kDbusSend, "--system", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.GetId"},
            m_address, ok);
    if (!ok) std::this_thread::sleep_for(kPoll);
  }
  if (!ok || !withLogind) {
    m_ready = ok;
    return;
  }
  m_logind = Spawn({kPython, "-m", "dbusmock", "--system", "--template", "logind"}, m_address);
  ok = false;
  while (m_logind > 0 && !ok && std::chrono::steady_clock::now() < deadline) {
    Capture(LogindCall("ListInhibitors"), m_address, ok);
    if (!ok) std::this_thread::sleep_for(kPoll);
  }
  m_ready = ok;
}

FakeLogind::~FakeLogind() {
  Stop(m_logind);
  Stop(m_daemon);
  std::error_code ec;
  if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ec);
}

std::string FakeLogind::Inhibitors() const {
  bool ok = false;
  std::string text = Capture(LogindCall("ListInhibitors"), m_address, ok);
  return ok ? text : std::string();
}

bool FakeLogind::WaitForInhibitors(const std::string& text, bool present) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    const bool found = Inhibitors().find(text) != std::string::npos;
    if (found == present) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace cobaltix::test
