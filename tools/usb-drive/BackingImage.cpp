/*
 * Opens a regular file read-write, takes its size through the same descriptor and holds that until
 * destruction, even when Open refuses the file.
 */
#include "BackingImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ScsiTarget.h"

namespace cobaltix::usbdrive {

BackingImage::~BackingImage() {
  if (m_fd >= 0) ::close(m_fd);
}

bool BackingImage::Open(const std::string& path, std::string* error) {
  m_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct stat st {};
  if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  m_bytes = static_cast<uint64_t>(st.st_size);
  // Zero needs its own test, since 0 % 512 is 0; 1000 bytes leave 488 and are refused.
  if (!S_ISREG(st.st_mode) || m_bytes == 0 || m_bytes % kBlockSize != 0) {
    *error = path + ": not a raw image of whole 512-byte blocks";
    return false;
  }
  return true;
}

}  // namespace cobaltix::usbdrive
