// The descriptor owner closes each descriptor once, and only the one it owns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/CUniqueFd.h"

namespace cobaltix {
namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Both ends of a pipe; the test owns the write end unless it hands it over.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0); }
  ~Pipe() {
    for (int fd : ends) {
      if (IsOpen(fd)) ::close(fd);
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int ends[2] = {-1, -1};
};

TEST(UniqueFd, ClosesWhenItGoesOutOfScope) {
  Pipe pipe;
  { CUniqueFd owner(pipe.ends[1]); }
  EXPECT_FALSE(IsOpen(pipe.ends[1]));
  EXPECT_TRUE(IsOpen(pipe.ends[0]));
}

TEST(UniqueFd, MovingHandsOverWithoutClosing) {
  Pipe pipe;
  CUniqueFd first(pipe.ends[1]);
  CUniqueFd second(std::move(first));
  EXPECT_FALSE(first.Valid());
  EXPECT_EQ(second.Get(), pipe.ends[1]);
  EXPECT_TRUE(IsOpen(pipe.ends[1]));
  // Assigning over an owner closes what it held.
  CUniqueFd third(pipe.ends[0]);
  third = std::move(second);
  EXPECT_FALSE(IsOpen(pipe.ends[0]));
  EXPECT_TRUE(IsOpen(pipe.ends[1]));
  CUniqueFd& same = third;
  third = std::move(same);  // moving onto itself keeps it
  EXPECT_TRUE(IsOpen(pipe.ends[1]));
}

TEST(UniqueFd, ReleaseLeavesTheDescriptorOpen) {
  Pipe pipe;
  int released = -1;
  {
    CUniqueFd owner(pipe.ends[1]);
    released = owner.Release();
    EXPECT_FALSE(owner.Valid());
  }
  EXPECT_EQ(released, pipe.ends[1]);
  EXPECT_TRUE(IsOpen(released));
}

TEST(UniqueFd, CloseReportsAndClosesOnce) {
  Pipe pipe;
  CUniqueFd owner(pipe.ends[1]);
  EXPECT_TRUE(owner.Close());
  EXPECT_FALSE(owner.Valid());
  EXPECT_FALSE(IsOpen(pipe.ends[1]));
  EXPECT_TRUE(owner.Close());  // nothing left to close
  // A descriptor that is not open fails to close, and says so.
  CUniqueFd stale(pipe.ends[1]);
  errno = 0;
  EXPECT_FALSE(stale.Close());
  EXPECT_EQ(errno, EBADF);
}

TEST(UniqueFd, ResetClosesTheOldDescriptorOnly) {
  Pipe pipe;
  CUniqueFd owner(pipe.ends[0]);
  owner.Reset(pipe.ends[1]);
  EXPECT_FALSE(IsOpen(pipe.ends[0]));
  EXPECT_TRUE(IsOpen(pipe.ends[1]));
  owner.Reset(pipe.ends[1]);  // the same descriptor again is kept, not closed
  EXPECT_TRUE(IsOpen(pipe.ends[1]));
  owner.Reset();
  EXPECT_FALSE(IsOpen(pipe.ends[1]));
}

}  // namespace
}  // namespace cobaltix
