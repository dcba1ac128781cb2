#include "firmware/CUpdateHistory.h"

#include "BuildInfo.h"
#include "common/CUniqueFd.h"
#include "common/JsonText.h"
#include "common/WriteAll.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace cobaltix {
namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0755;

std::string Failure(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

// Creates the file's own folder when it is missing (not the folders above it).
void MakeParentFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return;
  mkdir(path.substr(0, slash).c_str(), kFolderMode);
}

}  // namespace

CUpdateHistory::CUpdateHistory(std::string path, ISystemJournal& journal, std::string program)
    : m_strPath(std::move(path)), m_journal(journal), m_strProgram(std::move(program)) {}

std::string CUpdateHistory::PathFromEnvironment(bool simulated) {
  const char* path = std::getenv(kPathVariable);
  if (path != nullptr && *path != '\0') return path;
  return simulated ? std::string() : std::string(kDefaultPath);
}

HistoryWrite CUpdateHistory::Append(UpdateRecord record) {
  HistoryWrite result;
  if (m_strPath.empty()) return result;
  result.kept = true;
  if (record.time.empty()) record.time = HistoryTimeNow();
  if (record.program.empty()) record.program = m_strProgram;
  if (record.version.empty()) record.version = COBALTIX_FILE_VERSION;

  MakeParentFolder(m_strPath);
  // One write of one whole line with O_APPEND: two programs appending at once never mix lines.
  // Only a regular file is written: no link is followed, and a pipe or device never blocks.
  const CUniqueFd fd(open(m_strPath.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, kFileMode));
  struct stat st {};
  if (!fd.Valid()) {
    result.error = Failure("cannot open", m_strPath, errno);
  } else if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    result.error = "cannot write " + m_strPath + ": not a regular file";
  } else {
    const std::string line = json::Text(record.ToJson()) + "\n";
    if (!WriteAll(fd.Get(), line)) {
      result.error = Failure("cannot write", m_strPath, errno);
    } else if (fsync(fd.Get()) != 0) {
      result.error = Failure("cannot flush", m_strPath, errno);
    } else {
      result.written = true;
    }
  }
  m_journal.Send(record.Succeeded() ? LOG_NOTICE : LOG_ERR, record.JournalFields());
  return result;
}

HistoryRead CUpdateHistory::Read() const {
  HistoryRead result;
  if (m_strPath.empty()) {
    result.ok = true;
    return result;
  }
  CUniqueFd fd(open(m_strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.Valid()) {
    result.ok = errno == ENOENT;
    if (!result.ok) result.error = Failure("cannot read", m_strPath, errno);
    return result;
  }
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    result.error = "cannot read " + m_strPath + ": not a regular file";
    return result;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> file(fdopen(fd.Get(), "r"), fclose);
  if (!file) {
    result.error = Failure("cannot read", m_strPath, errno);
    return result;
  }
  fd.Release();  // the stream closes it now
  std::vector<UpdateRecord> records;
  std::string line;
  bool tooLong = false;
  // Byte by byte up to the limit: a line longer than that is counted as damaged and the
  // rest of it skipped, never held, so a file without newlines cannot fill the memory.
  // A NUL is kept as a byte, so a damaged line never swallows the one after it.
  auto endLine = [&] {
    if (tooLong) {
      ++result.damagedLines;
    } else if (!line.empty()) {
      std::optional<json::Value> value = json::ParseFileLine(line);
      std::optional<UpdateRecord> record = value ? UpdateRecord::FromJson(*value) : std::nullopt;
      if (record) {
        records.push_back(std::move(*record));
      } else {
        ++result.damagedLines;
      }
    }
    line.clear();
    tooLong = false;
  };
  int c;
  while ((c = getc_unlocked(file.get())) != EOF) {
    if (c == '\n') {
      endLine();
    } else if (!tooLong) {
      line.push_back(static_cast<char>(c));
      if (line.size() > kMaxLineBytes) {
        tooLong = true;
        line.clear();
        line.shrink_to_fit();
      }
    }
  }
  const bool failed = ferror(file.get()) != 0;
  const int error = errno;
  if (!failed) endLine();
  if (failed) {
    result.error = Failure("cannot read", m_strPath, error);
    return result;
  }
  result.records.assign(records.rbegin(), records.rend());
  result.ok = true;
  return result;
}

}  // namespace cobaltix
