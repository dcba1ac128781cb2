#pragma once
// Runs a program as a child process of a test: an argument vector (never a shell), its
// environment, standard input, output collected or discarded, optionally as another user,
// and a time-out after which it is killed.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cobaltix::test {

using Environment = std::vector<std::pair<std::string, std::string>>;

struct ChildOptions {
  Environment env;                      // set over this process's environment
  bool inheritEnvironment = true;       // false: the child sees `env` alone
  std::string stdinPath = "/dev/null";  // its standard input
  bool discardOutput = false;           // standard output and error to /dev/null instead of collected
  std::optional<uid_t> user;            // run as this user, and the group of the same number (needs root)
  std::chrono::seconds timeout{60};     // Wait kills the child once this has passed
};

struct ProgramResult {
  bool started = false;  // false: it could not be run at all, and err says why
  int exitStatus = -1;   // -1 when it did not exit normally (signal, time-out)
  int signal = 0;        // the signal that ended it; 0 when it exited
  bool timedOut = false;
  std::string out;
  std::string err;
};

class ChildProcess {
 public:
  // Starts argv[0], a path (no PATH search), with argv as its arguments. The signal mask
  // and the stop signals are reset, so the program starts as a shell would start it,
  // whatever the test runner blocks or ignores.
  explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
  // A child still running is killed and reaped.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return m_pid > 0; }
  pid_t Pid() const { return m_pid; }
  void Signal(int signal) const;
  // Collects the output until the child closes it, then waits for the child to end; kills it
  // when the time-out (counted from this call) passes first. Once only.
  ProgramResult Wait();

 private:
  void Reap(int flags);

  pid_t m_pid = -1;
  int m_out = -1;
  int m_err = -1;
  std::chrono::seconds m_timeout;
  std::string m_startError;
  int m_waitStatus = 0;
  bool m_reaped = false;
};

// Starts the program and waits for it.
ProgramResult RunProgram(const std::vector<std::string>& argv, const ChildOptions& options = {});

// The same for a program and its arguments, with variables set over this process's
// environment.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args, const Environment& env,
                         const std::string& stdinPath = "/dev/null",
                         std::chrono::seconds timeout = std::chrono::seconds(60));

}  // namespace cobaltix::test
