#include "service/RunLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace cobaltix {

namespace {
constexpr char kTextBusy[] = "another Cobaltix program is using the drives now";
}  // namespace

RunLock::RunLock(std::string path) : m_path(std::move(path)) {}

RunLock::~RunLock() { Release(); }

StepResult RunLock::Take() {
  if (m_path.empty() || m_fd >= 0) return status::kSuccess;
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(m_path).parent_path(), error);
  // Never through a link another user could have left in the folder.
  const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    // A program that may not make the lock may not open a drive either: its steps fail on
    // their own, with the reason the user needs to hear.
    if (errno == EACCES || errno == EPERM || errno == EROFS) return status::kSuccess;
    return StepResult(StepStatus::kFailed, m_path + ": " + std::strerror(errno));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int why = errno;
    ::close(fd);
    if (why == EWOULDBLOCK) return StepResult(StepStatus::kBusy, kTextBusy);
    return StepResult(StepStatus::kFailed, m_path + ": " + std::strerror(why));
  }
  m_fd = fd;
  return status::kSuccess;
}

void RunLock::Release() {
  if (m_fd < 0) return;
  ::close(m_fd);  // closing the only descriptor drops the flock
  m_fd = -1;
}

}  // namespace cobaltix
