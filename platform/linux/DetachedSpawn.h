#pragma once
// Starts a program in a new session without waiting for it: the calling process forks a
// short-lived child that starts a new session and forks the program, so no zombie is left
// and the program outlives the caller. No shell, no PATH lookup.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace cobaltix {

struct SpawnRequest {
  int execFd = -1;       // start the program open on this descriptor (fexecve)...
  std::string execPath;  // ...or the program at this absolute path
  std::vector<std::string> argv;
  std::vector<std::string> env;  // NAME=VALUE; the whole environment of the program
  // Run as this user instead of the caller (the caller must be root).
  std::optional<uid_t> uid;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  // stdin, stdout and stderr on /dev/null instead of the caller's.
  bool quietStdio = false;
};

// True when the program was started (its exec succeeded).
bool SpawnDetached(const SpawnRequest& request);

// The caller's environment as NAME=VALUE strings.
std::vector<std::string> CurrentEnvironment();

}  // namespace cobaltix
