#include "platform/linux/DetachedSpawn.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace cobaltix {
namespace {

std::vector<char*> Pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Only async-signal-safe calls from here on: the caller may have other threads.
[[noreturn]] void RunProgram(const SpawnRequest& request, char* const* argv, char* const* envp, int reportFd) {
  int error = 0;
  // The program starts with no signal blocked, whatever its starter blocks for its own loop
  // (the service takes SIGTERM through its event loop).
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (request.quietStdio) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) error = errno;
    if (null > 2) close(null);
  }
  if (error == 0 && request.uid) {
    if (setgroups(request.groups.size(), request.groups.data()) != 0 || setgid(request.gid) != 0 ||
        setuid(*request.uid) != 0) {
      error = errno;
    }
  }
  if (error == 0) {
    if (request.execFd >= 0) {
      // Keep the descriptor open across exec: a script's interpreter reads it as /dev/fd/N.
      int flags = fcntl(request.execFd, F_GETFD);
      if (flags >= 0) fcntl(request.execFd, F_SETFD, flags & ~FD_CLOEXEC);
      fexecve(request.execFd, argv, envp);
    } else {
      execve(request.execPath.c_str(), argv, envp);
    }
    error = errno;
  }
  ssize_t ignored = write(reportFd, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

}  // namespace

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

bool SpawnDetached(const SpawnRequest& request) {
  if (request.argv.empty() || (request.execFd < 0 && (request.execPath.empty() || request.execPath[0] != '/'))) {
    return false;
  }
  std::vector<char*> argv = Pointers(request.argv);
  std::vector<char*> envp = Pointers(request.env);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (child == 0) {
    close(report[0]);
    if (setsid() < 0) _exit(127);
    pid_t program = fork();
    if (program < 0) _exit(127);
    if (program > 0) _exit(0);
    RunProgram(request, argv.data(), envp.data(), report[1]);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The write end closes on a successful exec; an error number arrives otherwise.
  int error = 0;
  ssize_t n;
  do {
    n = read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

}  // namespace cobaltix
