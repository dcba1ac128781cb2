/*
 * Opens a file, checks its kind and size, and reads it under a cap. Kind and size are taken from
 * the open descriptor rather than from the path, so the file judged is the one read. Open has to
 * succeed before ReadExactly, ReadAll or RealPath give anything; ReadText chains Open and ReadAll
 * for a single use.
 */
#include "common/CRegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace cobaltix {

// Close leaves m_error alone, so the reason outlives the descriptor.
bool CRegularFile::Fail(std::string why) {
  Close();
  m_error = std::move(why);
  return false;
}

void CRegularFile::Close() {
  m_fd.Reset();
  m_size = 0;
}

bool CRegularFile::Open(const std::string& path, uint64_t maxBytes, Links links) {
  Close();
  m_error.clear();
  m_maxBytes = maxBytes;
  // open() would stop at the NUL and read another file than the one named.
  if (path.empty() || path.find('\0') != std::string::npos) return Fail("not a usable file name");
  // O_NOCTTY keeps a terminal opened by mistake from becoming the controlling one; O_CLOEXEC keeps
  // the descriptor out of programs started later.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (links == Links::kRefuse) flags |= O_NOFOLLOW;
  m_fd.Reset(::open(path.c_str(), flags));
  if (!m_fd.Valid()) {
    // Saved at once, since later calls may change errno.
    const int error = errno;
    // When links are followed, ELOOP means too many of them and gets the general message below.
    if (error == ELOOP && links == Links::kRefuse) return Fail("is a symbolic link");
    return Fail(std::string("cannot be opened: ") + std::strerror(error));
  }
  struct stat info {};
  if (::fstat(m_fd.Get(), &info) != 0) return Fail(std::string("cannot be examined: ") + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return Fail("not a regular file");
  m_size = static_cast<uint64_t>(info.st_size);
  if (m_size > maxBytes) {
    const uint64_t size = m_size;
    return Fail(std::to_string(size) + " bytes is larger than " + std::to_string(maxBytes));
  }
  return true;
}

bool CRegularFile::ReadExactly(uint8_t* buffer, size_t size) {
  if (!m_fd.Valid()) return false;
  size_t done = 0;
  while (done < size) {
    // pread takes its own offset and leaves the descriptor's position alone, so every call starts
    // again at byte 0.
    ssize_t got = ::pread(m_fd.Get(), buffer + done, size - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      m_error = std::string("read failed: ") + std::strerror(errno);
      return false;
    }
    if (got == 0) {
      m_error = "shorter than expected";  // it shrank after it was opened
      return false;
    }
    done += static_cast<size_t>(got);
  }
  return true;
}

bool CRegularFile::ReadAll(std::string& text) {
  text.clear();
  if (!m_fd.Valid()) return false;
  // The file may grow after the size was taken: read to its end, never past the cap.
  std::vector<char> chunk(64 * 1024);
  uint64_t total = 0;
  for (;;) {
    ssize_t got = ::pread(m_fd.Get(), chunk.data(), chunk.size(), static_cast<off_t>(total));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      m_error = std::string("read failed: ") + std::strerror(errno);
      text.clear();
      return false;
    }
    if (got == 0) return true;
    total += static_cast<uint64_t>(got);
    // Tested before the chunk is appended, so text never holds more than the cap; a file of
    // exactly m_maxBytes passes.
    if (total > m_maxBytes) {
      m_error = "grew larger than " + std::to_string(m_maxBytes) + " bytes";
      text.clear();
      return false;
    }
    text.append(chunk.data(), static_cast<size_t>(got));
  }
}

std::string CRegularFile::RealPath() const {
  if (!m_fd.Valid()) return {};
  const std::string link = "/proc/self/fd/" + std::to_string(m_fd.Get());
  std::vector<char> buffer(PATH_MAX + 1);
  ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
  // readlink does not report truncation, so a completely filled buffer counts as an unknown path.
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return {};
  // A file removed after it was opened is no longer where it was.
  struct stat info {};
  if (buffer[0] != '/' || ::fstat(m_fd.Get(), &info) != 0 || info.st_nlink == 0) return {};
  return std::string(buffer.data(), static_cast<size_t>(length));
}

bool CRegularFile::ReadText(const std::string& path, uint64_t maxBytes, Links links, std::string& text,
                            std::string* error) {
  CRegularFile file;
  const bool ok = file.Open(path, maxBytes, links) && file.ReadAll(text);
  if (!ok) {
    text.clear();
    if (error != nullptr) *error = file.Error();
  }
  return ok;
}

}  // namespace cobaltix
