/*
 * Reads a small text attribute into a fixed buffer and returns its trimmed first line, keeping an
 * unreadable attribute apart from an empty one.
 */
#include "platform/linux/SysfsAttribute.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/CUniqueFd.h"

namespace cobaltix {

namespace {

// sysfs hands out at most one page per attribute.
constexpr size_t kMaxAttributeBytes = 4096;
constexpr char kBlanks[] = " \t\r\n";

}  // namespace

std::optional<std::string> ReadSysfsAttribute(const std::string& path) {
  const CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return std::nullopt;
  std::string text(kMaxAttributeBytes, '\0');
  size_t filled = 0;
  bool failed = false;
  while (filled < text.size()) {
    const ssize_t n = ::read(fd.Get(), text.data() + filled, text.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    // A folder can be opened read-only but fails here with EISDIR, so it counts as unreadable, not
    // as empty.
    if (n < 0) failed = true;
    if (n <= 0) break;
    filled += static_cast<size_t>(n);
  }
  if (failed) return std::nullopt;
  text.resize(filled);
  // Without a line feed find gives npos, which erase would answer with an exception; the text's
  // size makes it erase nothing.
  text.erase(std::min(text.find('\n'), text.size()));
  const size_t end = text.find_last_not_of(kBlanks);
  if (end == std::string::npos) return std::string();
  const size_t begin = text.find_first_not_of(kBlanks);
  return text.substr(begin, end + 1 - begin);
}

}  // namespace cobaltix
