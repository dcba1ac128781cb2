/*
 * Runs a private message bus, with a mock logind on it if wanted, for tests that look at
 * inhibitors. The constructor makes a temporary folder, writes the bus configuration into it,
 * starts the bus daemon and asks until it answers; only then does it start the mock and wait for
 * that in the same way. Queries are short dbus-send runs whose exit status tells success. The
 * destructor stops the mock before the bus it is connected to, then removes the folder.
 */
#include "tests/support/FakeLogind.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace cobaltix::test {
namespace {

constexpr char kDbusDaemon[] = "/usr/bin/dbus-daemon";
constexpr char kDbusSend[] = "/usr/bin/dbus-send";
// Debian's interpreter, where python3-dbusmock is installed (not whatever python3 is first on PATH).
constexpr char kPython[] = "/usr/bin/python3";
constexpr auto kStartTimeout = std::chrono::seconds(10);
// A daemon that does not end on SIGTERM within this is killed.
constexpr auto kStopTimeout = std::chrono::seconds(10);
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

// A program on the test bus: DBUS_SYSTEM_BUS_ADDRESS names it.
ChildOptions OnBus(const std::string& address) {
  ChildOptions options;
  options.env = {{"DBUS_SYSTEM_BUS_ADDRESS", address}};
  return options;
}

// Starts a daemon on the bus, its output discarded; null when it cannot be started.
std::unique_ptr<ChildProcess> StartDaemon(const std::vector<std::string>& args, const std::string& address) {
  ChildOptions options = OnBus(address);
  options.discardOutput = true;
  // Wait counts its time-out from its own call, which comes in Stop, so this limits the shutdown
  // and not how long the daemon may run.
  options.timeout = kStopTimeout;
  auto daemon = std::make_unique<ChildProcess>(args, options);
  return daemon->Started() ? std::move(daemon) : nullptr;
}

void Stop(std::unique_ptr<ChildProcess>& daemon) {
  if (!daemon) return;
  // The daemon gets the chance to end by itself; Wait kills it if it does not, and reaps it either
  // way.
  daemon->Signal(SIGTERM);
  daemon->Wait();
  daemon.reset();
}

// Runs a short command and returns its stdout; ok tells whether it exited with 0.
std::string Capture(const std::vector<std::string>& args, const std::string& address, bool& ok) {
  const ProgramResult result = RunProgram(args, OnBus(address));
  // A command that could not be started, was killed or timed out has the status -1 and so counts
  // as failed too.
  ok = result.exitStatus == 0;
  return result.out;
}

// The reply time-out of 2000 milliseconds keeps one unanswered call from using up the whole
// deadline of a polling loop.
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
  // Asks the very interpreter that will run the mock, so the module is known to be importable
  // there.
  Capture({kPython, "-c", "import dbusmock"}, "", ok);
  return ok;
}

FakeLogind::FakeLogind(bool withLogind) {
  std::string pattern = (std::filesystem::temp_directory_path() / "cobaltix-bus-XXXXXX").string();
  // mkdtemp writes the name it chose over the six X characters, so pattern holds the real folder
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) return;
  m_folder = pattern;
  const std::string socket = m_folder + "/system_bus_socket";
  m_address = "unix:path=" + socket;
  std::string config = kBusConfig;
  // 8 is the length of @SOCKET@.
  config.replace(config.find("@SOCKET@"), 8, socket);
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the daemon reads it.
  std::ofstream(m_folder + "/system.conf") << config;

  // With --nofork the daemon stays this process's own child, so that Stop can signal it and wait
  // for it.
  m_daemon =
      StartDaemon({kDbusDaemon, "--nofork", "--nopidfile", "--config-file=" + m_folder + "/system.conf"}, m_address);
  if (!m_daemon) return;
  // One deadline covers both starts: if the bus takes 4 of the 10 seconds, the mock has 6 left.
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
  m_logind = StartDaemon({kPython, "-m", "dbusmock", "--system", "--template", "logind"}, m_address);
  ok = false;
  // If the mock could not be started the loop is skipped and ok stays false.
  while (m_logind && !ok && std::chrono::steady_clock::now() < deadline) {
    Capture(LogindCall("ListInhibitors"), m_address, ok);
    if (!ok) std::this_thread::sleep_for(kPoll);
  }
  m_ready = ok;
}

FakeLogind::~FakeLogind() {
  Stop(m_logind);
  Stop(m_daemon);
  // With an error code remove_all reports a failure instead of throwing, which a destructor must
  // not do.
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
    // The one comparison serves both waits, for the text to appear and for it to go away.
    if (found == present) return true;
    // The time is checked after the look, so there is at least one look, and a last one once the
    // deadline has passed.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace cobaltix::test
