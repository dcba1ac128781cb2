#pragma once
// The file a recording goes to: created for the user alone (0600), never through a
// symbolic link, only a regular file of one's own replaced, and written line by line as
// the run goes, so a crash leaves every exchange up to it.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "common/JsonText.h"
#include "common/Result.h"

namespace cobaltix {

class RecordingFile {
 public:
  // Creates path, or empties an existing regular file the user owns, into file. kFileFailed,
  // its detail naming the file and the reason, when that is refused or fails.
  static RecordResult Create(const std::string& path, std::unique_ptr<RecordingFile>& file);
  // A recording into a file another program opened and handed over (the service records
  // into its caller's file): a copy of fd, which must be a regular file open for writing.
  static RecordResult FromDescriptor(int fd, std::unique_ptr<RecordingFile>& file);
  ~RecordingFile();
  RecordingFile(const RecordingFile&) = delete;
  RecordingFile& operator=(const RecordingFile&) = delete;

  // Appends the value as one line with one write; safe from any thread.
  void WriteLine(const json::Value& line);
  const std::string& Path() const { return m_path; }
  // Microseconds since the file was created.
  int64_t Elapsed() const;

 private:
  RecordingFile(int fd, std::string path);

  int m_fd;
  std::string m_path;
  std::chrono::steady_clock::time_point m_start;
  std::mutex m_mutex;
};

}  // namespace cobaltix
