/*
 * Starts a program with fork and execve and collects its output under a time limit. The
 * constructor prepares arguments, environment and pipes, forks, and learns through a report pipe
 * whether the child became the program. Wait then drains both streams and reaps the child; the
 * destructor kills and reaps one that is still running. The process number is signalled only until
 * the child is reaped, because the system may give it to another process afterwards.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

extern char** environ;

namespace cobaltix::test {
namespace {

// The parent learns the cause from the report pipe, not from this status.
constexpr int kExitCannotRun = 127;
// waitpid has no time-out of its own, so Wait asks again at this interval.
constexpr auto kReapPoll = std::chrono::milliseconds(10);

// What the child reports through its error pipe when it cannot become the program.
enum class Stage : int { kStandardInput, kOutput, kUser, kExec };

// Sent as raw bytes in a single write; both ends are the same program, so the layout agrees.
struct StartFailure {
  Stage stage;
  int error;
};

const char* StageText(Stage stage) {
  switch (stage) {
    case Stage::kStandardInput:
      return "cannot open standard input";
    case Stage::kOutput:
      return "cannot set up the output";
    case Stage::kUser:
      return "cannot switch to the user";
    case Stage::kExec:
      return "cannot run";
  }
  return "cannot start";
}

// The map keeps one value per name, so an entry of options.env replaces the inherited one instead
// of standing beside it.
std::vector<std::string> EnvironmentOf(const ChildOptions& options) {
  std::map<std::string, std::string> variables;
  if (options.inheritEnvironment) {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const size_t eq = entry.find('=');
      if (eq != std::string::npos) variables[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  for (const auto& [name, value] : options.env) variables[name] = value;
  std::vector<std::string> entries;
  for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
  return entries;
}

// The pointers lead into the strings, which must outlive them and stay unchanged until execve. The
// null at the end is how execve finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// In the child between fork and exec, where only async-signal-safe calls are allowed.
[[noreturn]] void FailStart(int report, Stage stage) {
  // errno is saved before write can change it.
  const StartFailure failure{stage, errno};
  ssize_t written = ::write(report, &failure, sizeof failure);
  (void)written;
  ::_exit(kExitCannotRun);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options)
    : m_timeout(options.timeout) {
  // Everything the child needs is prepared here: after fork it may only make system calls.
  std::vector<std::string> argStrings = argv;
  std::vector<char*> args = Pointers(argStrings);
  std::vector<std::string> envStrings = EnvironmentOf(options);
  std::vector<char*> envp = Pointers(envStrings);
  const char* const output = options.discardOutput ? "/dev/null" : nullptr;
  const bool switchUser = options.user.has_value();
  const uid_t user = options.user.value_or(0);

  // -1 marks an end that was never opened, so the clean-up below closes only what exists.
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  int report[2] = {-1, -1};
  // Close-on-exec keeps the pipe ends out of the new program; the copies dup2 makes on the
  // standard streams lack that flag and stay open.
  if (argv.empty() || (!output && (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)) ||
      ::pipe2(report, O_CLOEXEC) != 0) {
    m_startError = argv.empty() ? "no program given" : std::string("no pipe: ") + std::strerror(errno);
    for (int fd : {out[0], out[1], err[0], err[1], report[0], report[1]}) {
      if (fd >= 0) ::close(fd);
    }
    return;
  }

  const pid_t pid = ::fork();
  // Saved here because closing the pipe ends may change errno before the message is made.
  const int forkError = errno;
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // A signal that is ignored stays ignored across execve, unlike one with a handler, which goes
    // back to the default by itself.
    for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
    const int in = ::open(options.stdinPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0 || ::dup2(in, STDIN_FILENO) < 0) FailStart(report[1], Stage::kStandardInput);
    if (output != nullptr) {
      const int sink = ::open(output, O_WRONLY | O_CLOEXEC);
      if (sink < 0 || ::dup2(sink, STDOUT_FILENO) < 0 || ::dup2(sink, STDERR_FILENO) < 0) {
        FailStart(report[1], Stage::kOutput);
      }
    } else if (::dup2(out[1], STDOUT_FILENO) < 0 || ::dup2(err[1], STDERR_FILENO) < 0) {
      FailStart(report[1], Stage::kOutput);
    }
    // The groups go first: after setuid to an ordinary user the process may no longer change them.
    if (switchUser && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)) {
      FailStart(report[1], Stage::kUser);
    }
    ::execve(args[0], args.data(), envp.data());
    FailStart(report[1], Stage::kExec);
  }

  // The parent has to drop its copies of the write ends, or its reads would never see the end of
  // the streams or of the report.
  for (int fd : {out[1], err[1], report[1]}) {
    if (fd >= 0) ::close(fd);
  }
  if (pid < 0) {
    m_startError = std::string("fork failed: ") + std::strerror(forkError);
    for (int fd : {out[0], err[0], report[0]}) {
      if (fd >= 0) ::close(fd);
    }
    return;
  }
  m_pid = pid;
  m_out = out[0];
  m_err = err[0];
  // The report pipe closes unread when exec succeeds.
  StartFailure failure{};
  ssize_t got;
  // Blocks until the child either runs the program, which gives 0 bytes, or reports a failure.
  while ((got = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    m_startError = std::string(StageText(failure.stage)) + " " + argv[0] + ": " + std::strerror(failure.error);
    // Reap needs the process number, so m_pid is reset only afterwards; -1 then makes Started
    // false.
    Reap(0);
    m_pid = -1;
  }
}

ChildProcess::~ChildProcess() {
  // The test of m_pid matters: kill with -1 would signal every process this user may signal.
  if (m_pid > 0 && !m_reaped) {
    ::kill(m_pid, SIGKILL);
    Reap(0);
  }
  for (int fd : {m_out, m_err}) {
    if (fd >= 0) ::close(fd);
  }
}

void ChildProcess::Signal(int signal) const {
  if (m_pid > 0 && !m_reaped) ::kill(m_pid, signal);
}

// With flags 0 this blocks until the child ends. With WNOHANG it may return with m_reaped still
// false, meaning that the child is running.
void ChildProcess::Reap(int flags) {
  int status = 0;
  pid_t done;
  while ((done = ::waitpid(m_pid, &status, flags)) < 0 && errno == EINTR) {
  }
  if (done == m_pid) {
    m_reaped = true;
    m_waitStatus = status;
  } else if (done < 0 && errno == ECHILD) {
    m_reaped = true;  // nothing left to wait for; the status is unknown
    m_waitStatus = -1;
  }
}

ProgramResult ChildProcess::Wait() {
  ProgramResult result;
  if (!Started() || m_reaped) {
    result.err = m_startError;
    return result;
  }
  result.started = true;
  const auto deadline = std::chrono::steady_clock::now() + m_timeout;
  const auto left = [&deadline] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  };
  const auto timeOut = [&] {
    result.timedOut = true;
    ::kill(m_pid, SIGKILL);
  };

  // poll skips a negative descriptor, which covers discarded output as well as a stream that has
  // ended.
  pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = (m_out >= 0) + (m_err >= 0);
  while (open > 0) {
    if (left().count() <= 0) {
      timeOut();
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left().count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up also leads to a read, since data may still be waiting in the pipe; the end shows
      // as a read of 0 bytes.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  // The descriptors were closed through the copies in fds, so the destructor must not close the
  // same numbers again.
  m_out = m_err = -1;

  // The streams are closed (or were never collected): the end follows, within the time left.
  while (!m_reaped && !result.timedOut) {
    Reap(WNOHANG);
    if (m_reaped) break;
    if (left().count() <= 0) {
      timeOut();
    } else {
      std::this_thread::sleep_for(kReapPoll);
    }
  }
  // After a time-out SIGKILL has been sent, so this wait can block without a limit of its own.
  if (!m_reaped) Reap(0);
  // After a time-out exitStatus and signal keep their defaults, and timedOut alone tells what
  // happened.
  if (!result.timedOut && m_waitStatus != -1) {
    if (WIFEXITED(m_waitStatus)) result.exitStatus = WEXITSTATUS(m_waitStatus);
    if (WIFSIGNALED(m_waitStatus)) result.signal = WTERMSIG(m_waitStatus);
  }
  return result;
}

ProgramResult RunProgram(const std::vector<std::string>& argv, const ChildOptions& options) {
  // The temporary lives until Wait has returned; its destructor then finds the child reaped.
  return ChildProcess(argv, options).Wait();
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args, const Environment& env,
                         const std::string& stdinPath, std::chrono::seconds timeout) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildOptions options;
  options.env = env;
  options.stdinPath = stdinPath;
  options.timeout = timeout;
  return RunProgram(argv, options);
}

}  // namespace cobaltix::test
