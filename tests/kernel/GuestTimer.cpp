// cobaltix-guest-time: the wall time of one command in a test guest, which has no shell
// timer finer than seconds. Runs COMMAND (an argument vector, a path or a name in /bin) with
// its output discarded and prints "LABEL ms=N exit=S".
//
//   cobaltix-guest-time LABEL COMMAND [ARG...]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: cobaltix-guest-time LABEL COMMAND [ARG...]\n");
    return 2;
  }
  const auto started = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execvp(argv[2], argv + 2);
    ::_exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return 1;
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  std::printf("%s ms=%.1f exit=%d\n", argv[1], ms, WIFEXITED(status) ? WEXITSTATUS(status) : 128);
  return 0;
}
