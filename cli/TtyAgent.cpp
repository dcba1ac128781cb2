#include "cli/TtyAgent.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace cobaltix::cli {

namespace {

constexpr char kAgentPath[] = "/usr/bin/pkttyagent";
// How long the agent may take to register before the call goes ahead anyway.
constexpr int kRegisterWaitMs = 3000;

}  // namespace

TtyAgent::TtyAgent() {
  if (!::isatty(STDIN_FILENO) || ::access(kAgentPath, X_OK) != 0) return;
  int notify[2];
  if (::pipe2(notify, O_CLOEXEC) != 0) return;
  // The agent's end of the pipe must survive its exec: a copy without close-on-exec.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  constexpr int kNotifyFd = 3;
  posix_spawn_file_actions_adddup2(&actions, notify[1], kNotifyFd);
  const std::string process = std::to_string(::getpid());
  const std::string notifyFd = std::to_string(kNotifyFd);
  char* const argv[] = {const_cast<char*>(kAgentPath),
                        const_cast<char*>("--process"),
                        const_cast<char*>(process.c_str()),
                        const_cast<char*>("--notify-fd"),
                        const_cast<char*>(notifyFd.c_str()),
                        const_cast<char*>("--fallback"),
                        nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, kAgentPath, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(notify[1]);
  if (spawned == 0) {
    m_pid = pid;
    // The agent closes its end once registered, or ends when it cannot register.
    pollfd wait{notify[0], POLLIN, 0};
    if (::poll(&wait, 1, kRegisterWaitMs) > 0) {
      char byte;
      (void)::read(notify[0], &byte, 1);
    }
  }
  ::close(notify[0]);
}

TtyAgent::~TtyAgent() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  ::waitpid(m_pid, nullptr, 0);
}

}  // namespace cobaltix::cli
