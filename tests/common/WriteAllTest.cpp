// Writing a whole buffer: a pipe takes at most its capacity per write, so a buffer larger
// than that arrives only if the short writes are resumed; a failed write reports its errno.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "common/WriteAll.h"

namespace cobaltix {
namespace {

TEST(WriteAll, ResumesShortWritesUntilEveryByteIsWritten) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Larger than a pipe's default capacity (64 KiB), with no repeat a lost piece could hide in.
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  std::string received;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<size_t>(n));
  });
  const bool written = WriteAll(fds[1], data);
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_TRUE(written);
  EXPECT_EQ(received, data);
}

TEST(WriteAll, FailureLeavesTheSystemsReasonInErrno) {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_FALSE(WriteAll(fd, "text"));
  EXPECT_EQ(errno, EBADF);
  close(fd);
}

TEST(WriteAll, NothingToWriteSucceedsWithoutWriting) {
  // Even on a descriptor that could not be written: no write(2) is made.
  EXPECT_TRUE(WriteAll(-1, ""));
}

}  // namespace
}  // namespace cobaltix
