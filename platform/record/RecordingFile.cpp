/*
 * Writes JSON lines to a file through a queue and a thread. Create opens the path by way of
 * OpenTarget, FromDescriptor duplicates a descriptor it is given, and both end in the constructor,
 * which starts WriteQueued on a shared Queue. WriteLine only adds text to that queue. The
 * destructor sets closing and waits while lines still move; the writer, not this object, closes
 * the descriptor.
 */
#include "platform/record/RecordingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/record/RecordFormat.h"

namespace cobaltix {

namespace {

constexpr mode_t kRecordingMode = 0600;
constexpr char kTextQueueFull[] = "the file took too long to write; the recording ends here";

void WriteWhole(int fd, const std::string& text) {
  size_t written = 0;
  // A write may take only part: if 60 of 100 bytes go out, the next call starts at byte 60.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // Any other error ends the attempt, so a failing file cannot keep this loop spinning.
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

}  // namespace

// Held by both the RecordingFile and the writer thread, and freed when the last of them lets go.
// fd and maxLines are set before the thread starts; the other fields are touched only under the
// mutex.
struct RecordingFile::Queue {
  int fd = -1;
  size_t maxLines = 0;
  std::mutex mutex;
  std::condition_variable wake;      // a line queued, or closing
  std::condition_variable progress;  // a line written, or the writer closed the file
  std::deque<std::string> lines;
  // The total size of the texts in lines; a line leaves the sum when the writer takes it, before
  // it is written.
  size_t bytes = 0;
  bool ended = false;
  bool closing = false;
  bool done = false;
  // Goes up by one after each line, which is how the destructor tells a slow file from a stuck
  // one.
  uint64_t written = 0;
};

RecordResult RecordingFile::Create(const std::string& path, std::unique_ptr<RecordingFile>& file, size_t queueLines) {
  // A recording still held here is closed first, so it is wound up before the path is opened
  // again. After a failure the pointer is null.
  file.reset();
  CUniqueFd fd;
  const RecordResult opened = OpenTarget(path, fd);
  if (opened.Failed()) return opened;
  file.reset(new RecordingFile(fd.Release(), path, queueLines));
  return status::kSuccess;
}

RecordResult RecordingFile::OpenTarget(const std::string& path, CUniqueFd& target) {
  target.Reset();
  auto fail = [&](const std::string& why) {
    return RecordResult(RecordStatus::kFileFailed, why).Within("cannot record to " + path);
  };
  if (path.empty()) return fail("no file named");
  // O_NONBLOCK: a FIFO planted at the path must not hang the program before fstat says no.
  CUniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, kRecordingMode));
  if (!fd.Valid()) return fail(errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
  struct stat st {};
  std::string refused;
  // The open had no O_TRUNC, so a file refused here keeps its contents. Testing the descriptor and
  // not the path means the file checked is the one emptied. fchmod is needed because the mode
  // given to open applies only to a file it creates.
  if (::fstat(fd.Get(), &st) != 0) {
    refused = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    refused = "it is not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    refused = "the file belongs to another user";
  } else if (st.st_nlink > 1) {
    // Emptying it would also empty it under its other names.
    refused = "the file has other hard links";
  } else if (::ftruncate(fd.Get(), 0) != 0 || ::fchmod(fd.Get(), kRecordingMode) != 0) {
    refused = std::strerror(errno);
  }
  if (!refused.empty()) return fail(refused);
  const int flags = ::fcntl(fd.Get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
  target = std::move(fd);
  return status::kSuccess;
}

RecordResult RecordingFile::FromDescriptor(int fd, std::unique_ptr<RecordingFile>& file, size_t queueLines) {
  file.reset();
  const std::string name = "descriptor " + std::to_string(fd);
  auto fail = [&](const std::string& why) {
    return RecordResult(RecordStatus::kFileFailed, why).Within("cannot record to " + name);
  };
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return fail(std::strerror(errno));
  // A pipe or a socket could stall the program that writes the recording.
  if (!S_ISREG(st.st_mode)) return fail("it is not a regular file");
  const int flags = ::fcntl(fd, F_GETFL);
  // The access mode is a value within the flags and not a single bit, so it is masked out before
  // comparing.
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return fail("it is not open for writing");
  // The caller keeps its own descriptor and may close it. The copy shares the file offset, so
  // writing starts where the caller's descriptor stands.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return fail(std::strerror(errno));
  file.reset(new RecordingFile(copy, name, queueLines));
  return status::kSuccess;
}

RecordingFile::RecordingFile(int fd, std::string path, size_t queueLines)
    : m_path(std::move(path)), m_start(std::chrono::steady_clock::now()), m_queue(std::make_shared<Queue>()) {
  m_queue->fd = fd;
  m_queue->maxLines = queueLines;
  // The thread gets its own copy of the shared pointer, so the queue survives this object if the
  // file stalls.
  std::thread(WriteQueued, m_queue).detach();
}

RecordingFile::~RecordingFile() {
  std::unique_lock lock(m_queue->mutex);
  m_queue->closing = true;
  m_queue->wake.notify_one();
  // What is queued reaches a healthy file before the recording counts as ended; a file that
  // takes no line for a while is left to the writer.
  while (!m_queue->done) {
    // Each written line starts the wait afresh: ten lines at one second apiece are all waited for,
    // but two seconds without one ends it.
    const uint64_t seen = m_queue->written;
    if (!m_queue->progress.wait_for(lock, kCloseWait, [&] { return m_queue->done || m_queue->written != seen; })) break;
  }
}

void RecordingFile::WriteQueued(const std::shared_ptr<Queue>& queue) {
  std::unique_lock lock(queue->mutex);
  for (;;) {
    queue->wake.wait(lock, [&] { return !queue->lines.empty() || queue->closing; });
    // Closing alone does not stop the loop; it ends only once the queue is empty, so lines already
    // queued are still written.
    if (queue->lines.empty()) break;
    const std::string text = std::move(queue->lines.front());
    queue->lines.pop_front();
    queue->bytes -= text.size();
    // Released during the write, so WriteLine can go on queuing while the file is slow.
    lock.unlock();
    // One write a line: what reaches the file is whole lines, except when the disk fills.
    WriteWhole(queue->fd, text);
    lock.lock();
    ++queue->written;
    queue->progress.notify_all();
  }
  ::close(queue->fd);
  // Set after the close, so a destructor that sees it returns with the descriptor already closed.
  queue->done = true;
  queue->progress.notify_all();
}

void RecordingFile::WriteLine(const json::Value& line) {
  std::string text = json::Text(line) + "\n";
  std::lock_guard lock(m_queue->mutex);
  if (m_queue->ended || m_queue->closing) return;
  // With maxLines at 4096 and that many waiting, the next line is dropped and the note takes its
  // place as number 4097.
  if (m_queue->lines.size() >= m_queue->maxLines || m_queue->bytes + text.size() > kQueueBytes) {
    // The note goes past the bound: it is the last line the recording gets.
    m_queue->ended = true;
    text = json::Text(json::Value{{"t", record::kEnded}, {"why", kTextQueueFull}}) + "\n";
  }
  m_queue->bytes += text.size();
  m_queue->lines.push_back(std::move(text));
  m_queue->wake.notify_one();
}

bool RecordingFile::Ended() const {
  // Turns true when the note is queued, which can be before it reaches the file.
  std::lock_guard lock(m_queue->mutex);
  return m_queue->ended;
}

int64_t RecordingFile::Elapsed() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_start).count();
}

}  // namespace cobaltix
