#include "platform/record/RecordingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cobaltix {

namespace {

constexpr mode_t kRecordingMode = 0600;

}  // namespace

RecordResult RecordingFile::Create(const std::string& path, std::unique_ptr<RecordingFile>& file) {
  file.reset();
  auto fail = [&](const std::string& why) {
    return RecordResult(RecordStatus::kFileFailed, why).Within("cannot record to " + path);
  };
  if (path.empty()) return fail("no file named");
  // O_NONBLOCK: a FIFO planted at the path must not hang the program before fstat says no.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kRecordingMode);
  if (fd < 0) return fail(errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
  struct stat st;
  std::string refused;
  if (::fstat(fd, &st) != 0) {
    refused = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    refused = "it is not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    refused = "the file belongs to another user";
  } else if (st.st_nlink > 1) {
    refused = "the file has other hard links";
  } else if (::ftruncate(fd, 0) != 0 || ::fchmod(fd, kRecordingMode) != 0) {
    refused = std::strerror(errno);
  }
  if (!refused.empty()) {
    ::close(fd);
    return fail(refused);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  file.reset(new RecordingFile(fd, path));
  return status::kSuccess;
}

RecordResult RecordingFile::FromDescriptor(int fd, std::unique_ptr<RecordingFile>& file) {
  file.reset();
  const std::string name = "descriptor " + std::to_string(fd);
  auto fail = [&](const std::string& why) {
    return RecordResult(RecordStatus::kFileFailed, why).Within("cannot record to " + name);
  };
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return fail(std::strerror(errno));
  // A pipe or a socket could stall the program that writes the recording.
  if (!S_ISREG(st.st_mode)) return fail("it is not a regular file");
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return fail("it is not open for writing");
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return fail(std::strerror(errno));
  file.reset(new RecordingFile(copy, name));
  return status::kSuccess;
}

RecordingFile::RecordingFile(int fd, std::string path)
    : m_fd(fd), m_path(std::move(path)), m_start(std::chrono::steady_clock::now()) {}

RecordingFile::~RecordingFile() { ::close(m_fd); }

void RecordingFile::WriteLine(const json::Value& line) {
  const std::string text = json::Text(line) + "\n";
  std::lock_guard lock(m_mutex);
  // One write a line: what reaches the file is whole lines, except when the disk fills.
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(m_fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

int64_t RecordingFile::Elapsed() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_start).count();
}

}  // namespace cobaltix
