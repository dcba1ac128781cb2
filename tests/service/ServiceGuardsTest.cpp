// What cobaltixd checks before it asks polkit: the form of each argument, and the places for
// checks that wait, per caller, per user and in all.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "daemon/CallArguments.h"
#include "daemon/CheckQuota.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

TEST(CheckQuota, EachCapHoldsAndPlacesComeBack) {
  // The caps are 2 places per caller, 3 per user and 4 in all, in that order.
  CheckQuota quota({2, 3, 4});
  EXPECT_TRUE(quota.Take(":1.1", 1000));
  EXPECT_TRUE(quota.Take(":1.1", 1000));
  EXPECT_FALSE(quota.Take(":1.1", 1000)) << "per caller";
  EXPECT_TRUE(quota.Take(":1.2", 1000));
  // User 1000 holds two places through :1.1 and one through :1.2, so opening a further connection
  // does not get round the cap of 3.
  EXPECT_FALSE(quota.Take(":1.3", 1000)) << "per user, another connection of the same user";
  EXPECT_TRUE(quota.Take(":1.4", 1001));
  // Neither this caller nor user 1002 holds a place, so only the total of 2 + 1 + 1 = 4 can refuse
  // it.
  EXPECT_FALSE(quota.Take(":1.5", 1002)) << "in all";
  // The three refused calls above left nothing behind in the count.
  EXPECT_EQ(quota.Taken(), 4u);
  // This brings user 1000 down to 2 places and the total to 3; the next Take fills both caps
  // again, which is why the last one is refused.
  quota.Give(":1.1", 1000);
  EXPECT_TRUE(quota.Take(":1.3", 1000)) << "a place given back is free again";
  EXPECT_FALSE(quota.Take(":1.5", 1002));
}

TEST(CheckQuota, GivingBackWhatWasNeverTakenChangesNothing) {
  CheckQuota quota({1, 1, 1});
  quota.Give(":1.1", 1000);
  EXPECT_EQ(quota.Taken(), 0u);
  EXPECT_TRUE(quota.Take(":1.1", 1000));
  // Giving back for a caller that holds nothing must not free the place of :1.1. If it did, the
  // total would fall to 0 and the next Take would succeed.
  quota.Give(":1.9", 1009);
  EXPECT_FALSE(quota.Take(":1.2", 1001));
}

// One argument for one checking function. The name becomes part of the test's name, so it has to
// be unique and made of letters, digits and underscores.
struct FormCase {
  const char* name;
  // Returns why the argument is refused, or an empty string when it is taken.
  std::function<std::string(std::string_view)> check;
  std::string argument;
  bool taken;
};

class ArgumentForm : public testing::TestWithParam<FormCase> {};

TEST_P(ArgumentForm, TakenOrRefusedWithWhy) {
  const std::string problem = GetParam().check(GetParam().argument);
  EXPECT_EQ(problem.empty(), GetParam().taken) << problem;
}

// Sixty-four hexadecimal digits, the accepted length; the case that is too long adds one more.
const std::string kDigest(64, 'a');

// The cases stand on both sides of each limit. An id of 16 lower-case hexadecimal digits is taken,
// 15 or 17 are refused; upper case is refused in an id but taken in a digest. A path may have 260
// characters with its slash, but not 261.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentForm,
    testing::Values(FormCase{"id", DriveIdProblem, "0123456789abcdef", true},
                    FormCase{"id_long", DriveIdProblem, "0123456789abcdef0", false},
                    FormCase{"id_page", DriveIdProblem, std::string(4096, 'a'), false},
                    FormCase{"id_short", DriveIdProblem, "0123456789abcde", false},
                    FormCase{"id_empty", DriveIdProblem, "", false},
                    FormCase{"id_upper", DriveIdProblem, "0123456789ABCDEF", false},
                    FormCase{"id_path", DriveIdProblem, "../../dev/sda12", false},
                    FormCase{"digest", ImageDigestProblem, kDigest, true},
                    FormCase{"digest_upper", ImageDigestProblem, std::string(64, 'F'), true},
                    FormCase{"digest_long", ImageDigestProblem, kDigest + "a", false},
                    FormCase{"digest_not_hex", ImageDigestProblem, std::string(63, 'a') + "g", false},
                    FormCase{"path", DevicePathProblem, "/dev/sdb", true},
                    FormCase{"path_longest", DevicePathProblem, "/" + std::string(259, 'a'), true},
                    FormCase{"path_too_long", DevicePathProblem, "/" + std::string(260, 'a'), false},
                    FormCase{"path_relative", DevicePathProblem, "dev/sdb", false},
                    FormCase{"path_empty", DevicePathProblem, "", false}),
    [](const testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

// A descriptor of each kind a caller could hand in, made by open_ (closed afterwards).
struct DescriptorCase {
  const char* name;
  // Returns a descriptor that the test then owns, or -1 to stand for a closed one.
  std::function<int(const test::TempDir&)> open_;
  bool taken;
};

class RecordingDescriptor : public testing::TestWithParam<DescriptorCase> {};

TEST_P(RecordingDescriptor, RegularAndWritableOnly) {
  test::TempDir dir;
  const int fd = GetParam().open_(dir);
  const std::string problem = RecordingFileProblem(fd);
  EXPECT_EQ(problem.empty(), GetParam().taken) << problem;
  if (fd >= 0) ::close(fd);
}

int OpenFile(const test::TempDir& dir, int flags) {
  return ::open(dir.Write("recording.jsonl", "").c_str(), flags | O_CLOEXEC);
}

// What counts is how the descriptor was opened, not only which file it leads to: the same empty
// file is taken with O_WRONLY and refused with O_RDONLY or O_PATH, neither of which allows
// writing.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordingDescriptor,
    testing::Values(
        DescriptorCase{"write_only", [](const test::TempDir& d) { return OpenFile(d, O_WRONLY); }, true},
        DescriptorCase{"read_write", [](const test::TempDir& d) { return OpenFile(d, O_RDWR); }, true},
        DescriptorCase{"append", [](const test::TempDir& d) { return OpenFile(d, O_WRONLY | O_APPEND); }, true},
        DescriptorCase{"read_only", [](const test::TempDir& d) { return OpenFile(d, O_RDONLY); }, false},
        DescriptorCase{"o_path", [](const test::TempDir& d) { return OpenFile(d, O_PATH); }, false},
        DescriptorCase{"folder",
                       [](const test::TempDir& d) { return ::open(d.Path().c_str(), O_RDONLY | O_DIRECTORY); }, false},
        DescriptorCase{"device", [](const test::TempDir&) { return ::open("/dev/null", O_WRONLY); }, false},
        DescriptorCase{"fifo",
                       [](const test::TempDir& d) {
                         const std::string path = d / "fifo";
                         ::mkfifo(path.c_str(), 0600);
                         // Linux opens a fifo with O_RDWR at once, whereas O_WRONLY would block
                         // until a reader came.
                         return ::open(path.c_str(), O_RDWR);
                       },
                       false},
        DescriptorCase{"socket",
                       [](const test::TempDir&) {
                         int ends[2] = {-1, -1};
                         if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return -1;
                         ::close(ends[1]);
                         // The other end is already closed; the kind of descriptor is what matters
                         // here, not a connected peer.
                         return ends[0];
                       },
                       false},
        DescriptorCase{"closed", [](const test::TempDir&) { return -1; }, false}),
    [](const testing::TestParamInfo<DescriptorCase>& info) { return std::string(info.param.name); });

// An installer is read to its end: only a regular, readable file within the cap, by its size
// before a byte is read.
TEST(InstallerDescriptor, RegularReadableAndWithinTheCap) {
  constexpr uint64_t kCap = 4096;
  test::TempDir dir;
  const std::string path = dir.Write("Setup.run", "");
  // Opens the file with the flags, gives it the size and returns the verdict. The size is set
  // through the path because a descriptor opened with O_RDONLY or O_PATH cannot be used to resize
  // the file; the open descriptor still sees the new size.
  const auto problem = [&](int flags, off_t size) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (size >= 0 && ::truncate(path.c_str(), size) != 0) return std::string("truncate failed");
    std::string why = InstallerFileProblem(fd, kCap);
    if (fd >= 0) ::close(fd);
    return why;
  };
  // A file of exactly 4096 bytes is within the cap and an empty one is too, while 4097 bytes are
  // refused.
  EXPECT_EQ(problem(O_RDONLY, kCap), "");
  EXPECT_EQ(problem(O_RDWR, 0), "");
  EXPECT_NE(problem(O_RDONLY, kCap + 1), "");
  // One byte is well within the cap, so here and in the next call only the access mode can be the
  // reason.
  EXPECT_NE(problem(O_WRONLY, 1), "");
  EXPECT_NE(problem(O_PATH, 1), "");
  // The device reports a size of 0 yet never ends when read, so the size alone would not keep it
  // out.
  const int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  EXPECT_NE(InstallerFileProblem(zero, kCap), "");
  ::close(zero);
  // A pipe can be read, but it has no size that could be held against the cap beforehand.
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  EXPECT_NE(InstallerFileProblem(ends[0], kCap), "");
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_NE(InstallerFileProblem(-1, kCap), "");
}

}  // namespace
}  // namespace cobaltix
