// The recording file on a file system that stalls: ext4 on a loop device, frozen (FIFREEZE)
// as a backup tool or a hung storage path freezes it, so every write into it waits until it
// is thawed. Root only; skipped elsewhere.
#include "platform/record/RecordingFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "common/JsonText.h"
#include "platform/record/RecordFormat.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopBackedDisk.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

using namespace std::chrono_literals;
using test::ChildOptions;
using test::ChildProcess;
using test::ProgramResult;

constexpr size_t kDiskBytes = 16 * 1024 * 1024;
// Only to tell a hang from a pass: the writes return at once when they do not wait.
constexpr auto kHangLimit = 60s;

// A mounted ext4 file system that the test can freeze and thaw.
class FreezableFolder {
 public:
  explicit FreezableFolder(const test::TempDir& dir) : m_disk(dir / "backing.img", kDiskBytes), m_mount(dir / "mnt") {
    if (!m_disk.Available()) {
      m_reason = m_disk.Reason();
      return;
    }
    ChildOptions quiet;
    quiet.discardOutput = true;
    const ProgramResult made = ChildProcess({"/usr/sbin/mkfs.ext4", "-q", "-F", m_disk.Path()}, quiet).Wait();
    if (made.exitStatus != 0) {
      m_reason = "mkfs.ext4 failed: " + made.err;
      return;
    }
    ::mkdir(m_mount.c_str(), 0755);
    if (::mount(m_disk.Path().c_str(), m_mount.c_str(), "ext4", 0, nullptr) != 0) {
      m_reason = std::string("cannot mount ext4: ") + std::strerror(errno);
      return;
    }
    m_mounted = true;
    m_dirFd = ::open(m_mount.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~FreezableFolder() {
    Thaw();
    if (m_dirFd >= 0) ::close(m_dirFd);
    if (m_mounted) ::umount2(m_mount.c_str(), MNT_DETACH);
  }
  FreezableFolder(const FreezableFolder&) = delete;
  FreezableFolder& operator=(const FreezableFolder&) = delete;
  bool Available() const { return m_mounted && m_dirFd >= 0; }
  const std::string& Reason() const { return m_reason; }
  std::string Path(const std::string& name) const { return m_mount + "/" + name; }
  bool Freeze() { return m_frozen = ::ioctl(m_dirFd, FIFREEZE, 0) == 0; }
  void Thaw() {
    if (m_frozen) ::ioctl(m_dirFd, FITHAW, 0);
    m_frozen = false;
  }

 private:
  test::LoopBackedDisk m_disk;
  std::string m_mount;
  std::string m_reason;
  bool m_mounted = false;
  bool m_frozen = false;
  int m_dirFd = -1;
};

json::Value Line(int n) { return json::Value{{"t", record::kPower}, {"ac", n}}; }

std::vector<json::Value> LinesOf(const std::string& text) {
  std::vector<json::Value> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(json::Parse(text.substr(start, end - start)).value_or(json::Value()));
  }
  return lines;
}

class StalledRecordingFile : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a loop device and a mount";
    m_folder = std::make_unique<FreezableFolder>(m_dir);
    if (!m_folder->Available()) GTEST_SKIP() << m_folder->Reason();
  }
  // Writes lines 0 .. count-1 into a recording at path while the file system is frozen,
  // then ends the recording and thaws it; the file's lines.
  std::vector<json::Value> WriteWhileFrozen(const std::string& path, int count, size_t queueLines,
                                            bool* ended = nullptr) {
    std::unique_ptr<RecordingFile> file;
    EXPECT_TRUE(RecordingFile::Create(path, file, queueLines).Succeeded());
    if (!file) return {};
    EXPECT_TRUE(m_folder->Freeze());
    auto writes = std::async(std::launch::async, [&] {
      for (int n = 0; n < count; ++n) file->WriteLine(Line(n));
    });
    const bool returned = writes.wait_for(kHangLimit) == std::future_status::ready;
    EXPECT_TRUE(returned) << "a write waited for the frozen file";
    if (ended != nullptr) *ended = file->Ended();
    m_folder->Thaw();
    writes.wait();
    file.reset();  // the writer drains the queue into the thawed file
    return LinesOf(test::ReadFile(path));
  }

  test::TempDir m_dir;
  std::unique_ptr<FreezableFolder> m_folder;
};

TEST_F(StalledRecordingFile, LinesWaitInTheQueueWhileTheFileStallsAndAllArrive) {
  bool ended = true;
  const std::vector<json::Value> lines = WriteWhileFrozen(m_folder->Path("slow.jsonl"), 200, 256, &ended);
  EXPECT_FALSE(ended);
  ASSERT_EQ(lines.size(), 200u);
  for (int n = 0; n < 200; ++n) EXPECT_EQ(json::Number(lines[n], "ac"), n);
}

TEST_F(StalledRecordingFile, AFullQueueEndsTheRecordingWithANote) {
  bool ended = false;
  const std::vector<json::Value> lines = WriteWhileFrozen(m_folder->Path("full.jsonl"), 100, 16, &ended);
  EXPECT_TRUE(ended);
  // The sixteen queued lines (and the one the writer held when the file stalled, if it had
  // taken it yet), then the note; nothing after it.
  ASSERT_GE(lines.size(), 17u);
  ASSERT_LE(lines.size(), 18u);
  for (size_t n = 0; n + 1 < lines.size(); ++n) EXPECT_EQ(json::Number(lines[n], "ac"), static_cast<int64_t>(n));
  EXPECT_EQ(json::String(lines.back(), "t"), record::kEnded);
  EXPECT_FALSE(json::String(lines.back(), "why").empty());
}

}  // namespace
}  // namespace cobaltix
