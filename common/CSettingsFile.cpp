#include "common/CSettingsFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "common/CProfileReader.h"
#include "common/CRegularFile.h"
#include "common/CUniqueFd.h"
#include "common/ProfileText.h"
#include "common/WriteAll.h"

namespace cobaltix {
namespace {

using profile_text::EqualsNoCase;
using profile_text::IsBlank;
using profile_text::Trim;

// The value as it must stand in the file so that the reader returns it unchanged.
std::string StoredForm(std::string_view value) {
  bool quote =
      !value.empty() &&
      (IsBlank(value.front()) || IsBlank(value.back()) ||
       (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()));
  return quote ? "\"" + std::string(value) + "\"" : std::string(value);
}

}  // namespace

CSettingsFile::CSettingsFile(std::string path) : m_path(std::move(path)) {}

CSettingsFile CSettingsFile::FromEnvironment() {
  const char* path = std::getenv(kPathVariable);
  return CSettingsFile(path != nullptr && *path != '\0' ? path : kDefaultPath);
}

std::optional<std::string> CSettingsFile::Get(std::string_view key) const {
  CProfileReader reader;
  // An administrator may keep the file elsewhere and link it here: links are followed.
  if (!reader.Load(m_path, kMaxFileBytes, CRegularFile::Links::kFollow)) return std::nullopt;
  return reader.Get(settings::kSection, key);
}

std::string CSettingsFile::ReplaceValue(const std::string& text, std::string_view section, std::string_view key,
                                        std::string_view value) {
  const std::string newline = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  // Lines with their endings, so that untouched lines are copied byte for byte.
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  const std::string entry = std::string(key) + "=" + StoredForm(value);

  // The same walk as the reader: the first matching key of any matching section wins.
  bool inSection = false;
  bool inFirstSection = false;
  size_t firstSection = std::string::npos;
  size_t insertAfter = std::string::npos;  // last key line (or the header) of the first matching section
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (i == 0 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);  // byte order mark
    line = Trim(line);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
      inSection = EqualsNoCase(name, section);
      inFirstSection = inSection && firstSection == std::string::npos;
      if (inFirstSection) firstSection = insertAfter = i;
      continue;
    }
    if (!inSection) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || Trim(line.substr(0, eq)).empty()) continue;
    if (inFirstSection) insertAfter = i;
    if (!EqualsNoCase(Trim(line.substr(0, eq)), key)) continue;
    // Keep the indentation, the key's spelling and the line ending.
    const std::string& original = lines[i];
    size_t indent = original.find_first_not_of(i == 0 ? " \t\xEF\xBB\xBF" : " \t");
    size_t keyStart = indent == std::string::npos ? 0 : indent;
    size_t eqPos = original.find('=');
    std::string keySpelling(Trim(std::string_view(original).substr(keyStart, eqPos - keyStart)));
    std::string ending = original.size() >= 2 && original.compare(original.size() - 2, 2, "\r\n") == 0 ? "\r\n"
                         : !original.empty() && original.back() == '\n'                                ? "\n"
                                                                                                       : "";
    lines[i] = original.substr(0, keyStart) + keySpelling + "=" + StoredForm(value) + ending;
    std::string result;
    for (const std::string& l : lines) result += l;
    return result;
  }

  std::string result;
  if (firstSection == std::string::npos) {
    result = text;
    if (!result.empty() && result.back() != '\n') result += newline;
    result += "[" + std::string(section) + "]" + newline + entry + newline;
    return result;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    result += lines[i];
    if (i == insertAfter) {
      if (result.back() != '\n') result += newline;
      result += entry + newline;
    }
  }
  return result;
}

bool CSettingsFile::Set(std::string_view key, std::string_view value) {
  if (key.empty() || value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos ||
      key.find_first_of(std::string_view("\r\n\0=[;", 6)) != std::string_view::npos) {
    return false;
  }
  // Write through a symbolic link to the file it names, so the link stays.
  std::string target = m_path;
  char resolved[PATH_MAX];
  if (realpath(m_path.c_str(), resolved) != nullptr) target = resolved;

  std::string text;
  struct stat st {};
  bool exists = stat(target.c_str(), &st) == 0;
  if (exists) {
    // Never replace a file we could not read, nor a FIFO or device with a regular file.
    if (!CRegularFile::ReadText(target, kMaxFileBytes, CRegularFile::Links::kFollow, text)) return false;
  } else if (errno != ENOENT) {
    return false;
  }
  const std::string updated = ReplaceValue(text, settings::kSection, key, value);

  size_t slash = target.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temporary = folder + "/." + name + ".XXXXXX";
  CUniqueFd fd(mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.Valid()) return false;
  bool ok = WriteAll(fd.Get(), updated);
  ok = ok && fchmod(fd.Get(), exists ? (st.st_mode & 07777) : 0644) == 0;
  if (ok && exists && (st.st_uid != geteuid() || st.st_gid != getegid())) {
    // Keeping the owner may be refused to a non-root writer; the content matters more.
    (void)!fchown(fd.Get(), st.st_uid, st.st_gid);
  }
  ok = ok && fsync(fd.Get()) == 0;
  ok = fd.Close() && ok;
  ok = ok && rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) {
    unlink(temporary.c_str());
    return false;
  }
  const CUniqueFd dirFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.Valid()) fsync(dirFd.Get());
  return true;
}

}  // namespace cobaltix
