#include "common/WriteAll.h"

#include <unistd.h>

#include <cerrno>

namespace cobaltix {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      // Nothing taken and no error: errno would be stale, so say what happened.
      errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace cobaltix
