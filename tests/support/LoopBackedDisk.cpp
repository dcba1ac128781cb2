/*
 * The constructor does all the work: it creates the backing file, asks the kernel for a free loop
 * number and binds the file to that device. A failure is not thrown; it leaves m_loopFd at -1 and
 * its cause in m_reason.
 */
#include "tests/support/LoopBackedDisk.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cobaltix::test {

namespace {
constexpr int kAttachAttempts = 5;  // another test may take the free device first
}

LoopBackedDisk::LoopBackedDisk(const std::string& backingFile, size_t bytes) {
  if (::geteuid() != 0) {
    m_reason = "needs root to attach a loop device";
    return;
  }
  // O_TRUNC drops old content, so the length that ftruncate adds reads back as zeros.
  const int backing = ::open(backingFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (backing < 0 || ::ftruncate(backing, static_cast<off_t>(bytes)) != 0) {
    m_reason = "cannot create the backing file: " + std::string(std::strerror(errno));
    if (backing >= 0) ::close(backing);
    return;
  }
  const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  if (control < 0) {
    m_reason = "no loop devices here (/dev/loop-control: " + std::string(std::strerror(errno)) + ")";
    ::close(backing);
    return;
  }
  for (int attempt = 0; attempt < kAttachAttempts && m_loopFd < 0; ++attempt) {
    // This call only names a free device and reserves nothing, so the device can be taken before
    // LOOP_SET_FD below.
    const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
    if (number < 0) {
      m_reason = "no free loop device: " + std::string(std::strerror(errno));
      break;
    }
    const std::string path = "/dev/loop" + std::to_string(number);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      m_reason = "cannot open " + path + ": " + std::strerror(errno);
      break;
    }
    // The kernel takes its own reference to the file, which is why backing can be closed at the
    // end.
    if (::ioctl(fd, LOOP_SET_FD, backing) != 0) {
      m_reason = "cannot attach " + path + ": " + std::strerror(errno);
      ::close(fd);
      if (errno == EBUSY) continue;
      break;
    }
    loop_info64 info{};
    info.lo_flags = LO_FLAGS_AUTOCLEAR;
    ::ioctl(fd, LOOP_SET_STATUS64, &info);
    m_loopFd = fd;
    m_number = number;
    m_path = path;
    // Clears the message that an earlier, failed attempt may have left.
    m_reason.clear();
  }
  ::close(control);
  ::close(backing);
}

LoopBackedDisk::~LoopBackedDisk() {
  if (m_loopFd >= 0) {
    ::ioctl(m_loopFd, LOOP_CLR_FD, 0);
    ::close(m_loopFd);
  }
}

}  // namespace cobaltix::test
