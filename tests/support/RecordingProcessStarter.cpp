/*
 * Copies the program out of the descriptor with pread, which leaves the caller's file offset
 * alone, and reports success without starting anything, even if reading fails.
 */
#include "tests/support/RecordingProcessStarter.h"

#include <unistd.h>

namespace cobaltix::test {

bool RecordingProcessStarter::StartDetached(int fd, const std::string& name, const std::vector<std::string>& args) {
  Start start{name, args, {}};
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    ssize_t n = pread(fd, buffer, sizeof buffer, offset);
    if (n <= 0) break;
    start.content.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
  starts.push_back(std::move(start));
  return true;
}

}  // namespace cobaltix::test
