#pragma once
// The file a recording goes to: created for the user alone (0600), never through a
// symbolic link, only a regular file of one's own replaced, and written line by line as
// the run goes.
// Lines go through a bounded queue to a writer thread of the file's own, so a slow file (a
// stalled network or user file system) never makes the drive's commands wait. When the
// queue is full the recording ends there with a line saying so; the program goes on.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "common/CUniqueFd.h"
#include "common/JsonText.h"
#include "common/Result.h"

namespace cobaltix {

class RecordingFile {
 public:
  // Far above what a healthy file ever holds back: a fast update writes a few hundred lines
  // a second, each well below a kilobyte apart from IDENTIFY data.
  static constexpr size_t kQueueLines = 4096;
  static constexpr size_t kQueueBytes = 8 * 1024 * 1024;
  // Closing waits while queued lines reach the file; a file that takes no line for this
  // long is left to the writer to finish, so a stalled file never holds up whoever ends
  // the recording.
  static constexpr std::chrono::seconds kCloseWait{2};

  // Creates path, or empties an existing regular file the user owns, into file. kFileFailed,
  // its detail naming the file and the reason, when that is refused or fails.
  static RecordResult Create(const std::string& path, std::unique_ptr<RecordingFile>& file,
                             size_t queueLines = kQueueLines);
  // The same checks, leaving the emptied file open for writing in target: for handing to steps
  // that record elsewhere (FromDescriptor, possibly in another program).
  static RecordResult OpenTarget(const std::string& path, CUniqueFd& target);
  // A recording into a file another program opened and handed over (the service records
  // into its caller's file): a copy of fd, which must be a regular file open for writing.
  static RecordResult FromDescriptor(int fd, std::unique_ptr<RecordingFile>& file, size_t queueLines = kQueueLines);
  ~RecordingFile();
  RecordingFile(const RecordingFile&) = delete;
  RecordingFile& operator=(const RecordingFile&) = delete;

  // Queues the value as one line, written with one write; safe from any thread, and never
  // waits for the file.
  void WriteLine(const json::Value& line);
  const std::string& Path() const { return m_path; }
  // Microseconds since the file was created.
  int64_t Elapsed() const;
  // The queue overflowed: the recording ended with its note, later lines are dropped.
  bool Ended() const;

 private:
  struct Queue;
  RecordingFile(int fd, std::string path, size_t queueLines);
  static void WriteQueued(const std::shared_ptr<Queue>& queue);

  std::string m_path;
  std::chrono::steady_clock::time_point m_start;
  // Shared with the writer thread, which may outlive this object (kCloseWait).
  std::shared_ptr<Queue> m_queue;
};

}  // namespace cobaltix
