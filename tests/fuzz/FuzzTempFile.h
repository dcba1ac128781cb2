#pragma once
// A file in /tmp that a harness keeps for its whole run (the engine reads real files, as it
// does a user's), removed when the harness ends.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "common/WriteAll.h"

namespace cobaltix::fuzz {

class FuzzTempFile {
 public:
  explicit FuzzTempFile(std::string_view prefix, std::string_view contents = {}) {
    std::string name = "/tmp/" + std::string(prefix) + "-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) std::abort();
    if (!contents.empty() && !WriteAll(fd, contents)) std::abort();
    ::close(fd);
    m_path = name;
  }
  ~FuzzTempFile() { ::unlink(m_path.c_str()); }
  FuzzTempFile(const FuzzTempFile&) = delete;
  FuzzTempFile& operator=(const FuzzTempFile&) = delete;
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

}  // namespace cobaltix::fuzz
