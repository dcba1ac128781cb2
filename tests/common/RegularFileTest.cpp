// Files from outside the program: whatever stands at the path, the reader neither hangs
// nor reads without end, and only a regular file within its cap is read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <ostream>

#include <filesystem>
#include <string>

#include "common/CRegularFile.h"
#include "common/CSettingsFile.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

using Links = CRegularFile::Links;

// Each row pairs a maker with the expected outcome. The path comes from a function because it
// depends on the fresh folder that the test creates before it calls make.
struct FileCase {
  const char* name;
  // Makes the thing at dir/"f" and returns the path to read.
  std::string (*make)(const test::TempDir& dir);
  Links links;
  bool readable;
  const char* error;  // part of Error() when not readable
};
// Failure messages and test lists name the case, not its bytes.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

// The text is 8 bytes long, four per line, and the test of RealPath and ReadExactly below counts
// on that size.
std::string MakeText(const test::TempDir& dir) { return dir.Write("f", "[A]\nk=v\n"); }
std::string MakeFifo(const test::TempDir& dir) {
  // Nobody opens the write end, so a plain blocking open for reading would wait here forever.
  mkfifo((dir / "f").c_str(), 0600);
  return dir / "f";
}
std::string MakeLinkToText(const test::TempDir& dir) {
  std::filesystem::create_symlink(MakeText(dir), dir / "link");
  return dir / "link";
}
std::string MakeLinkToDevZero(const test::TempDir& dir) {
  std::filesystem::create_symlink("/dev/zero", dir / "f");
  return dir / "f";
}
std::string DevZero(const test::TempDir&) { return "/dev/zero"; }
std::string MakeFolder(const test::TempDir& dir) {
  std::filesystem::create_directory(dir / "f");
  return dir / "f";
}
// One byte more than kCap; the expected error quotes both sizes.
std::string MakeOversized(const test::TempDir& dir) { return dir.Write("f", std::string(4097, 'x')); }
std::string MakeAtCap(const test::TempDir& dir) { return dir.Write("f", std::string(4096, 'x')); }
std::string Missing(const test::TempDir& dir) { return dir / "absent"; }
// The length 5 is needed because the literal starts with a NUL: without it the string would be
// empty and the path would be just "f". Everything before the NUL names an existing readable file,
// so a reader that passed the name on as a C string would open that file instead of refusing.
std::string NulInName(const test::TempDir& dir) { return MakeText(dir) + std::string("\0.bak", 5); }

// The cap is inclusive: 4096 bytes are read and 4097 are refused.
constexpr uint64_t kCap = 4096;

// The rows for devices, folders and the FIFO use kFollow, so their refusal comes from the kind of
// file and not from a link check. LinkRefused and LinkFollowed share one target and differ in the
// links value alone.
const FileCase kFileCases[] = {
    {"RegularFile", MakeText, Links::kRefuse, true, ""},
    {"RegularFileAtItsCap", MakeAtCap, Links::kRefuse, true, ""},
    {"FifoDoesNotWaitForAWriter", MakeFifo, Links::kFollow, false, "not a regular file"},
    {"DevZero", DevZero, Links::kFollow, false, "not a regular file"},
    {"LinkToDevZero", MakeLinkToDevZero, Links::kFollow, false, "not a regular file"},
    {"Folder", MakeFolder, Links::kFollow, false, "not a regular file"},
    {"OneByteOverItsCap", MakeOversized, Links::kFollow, false, "4097 bytes is larger than 4096"},
    {"LinkRefused", MakeLinkToText, Links::kRefuse, false, "symbolic link"},
    {"LinkFollowed", MakeLinkToText, Links::kFollow, true, ""},
    {"Missing", Missing, Links::kFollow, false, "cannot be opened"},
    {"NulInTheName", NulInName, Links::kFollow, false, "not a usable file name"},
};

class RegularFileKinds : public testing::TestWithParam<FileCase> {};

TEST_P(RegularFileKinds, OnlyARegularFileWithinItsCapIsRead) {
  const FileCase& c = GetParam();
  test::TempDir dir;
  const std::string path = c.make(dir);
  std::string text;
  std::string error;
  const bool read = CRegularFile::ReadText(path, kCap, c.links, text, &error);
  EXPECT_EQ(read, c.readable) << error;
  if (c.readable) {
    // Both makers of readable files write some text, so an empty result would mean that nothing
    // was read.
    EXPECT_FALSE(text.empty());
  } else {
    EXPECT_TRUE(text.empty());
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// The case name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, RegularFileKinds, testing::ValuesIn(kFileCases),
                         [](const testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

TEST(RegularFile, RealPathResolvesLinksOfTheOpenFile) {
  test::TempDir dir;
  // The temporary folder may itself lie behind a link. Without canonical() the expected path could
  // then differ from the resolved one that RealPath returns.
  const std::string target = std::filesystem::canonical(MakeText(dir)).string();
  std::filesystem::create_symlink(target, dir / "link");
  CRegularFile file;
  ASSERT_TRUE(file.Open(dir / "link", kCap, Links::kFollow));
  EXPECT_EQ(file.RealPath(), target);
  uint8_t bytes[8];
  EXPECT_TRUE(file.ReadExactly(bytes, 8));
  uint8_t more[9];
  // A file of 8 bytes cannot supply 9 from any position, so a short read has to count as failure.
  EXPECT_FALSE(file.ReadExactly(more, sizeof more)) << "the file has 8 bytes only";
}

// The settings store reads a FIFO or a device as no settings, and never replaces one.
TEST(SettingsFile, FifoOrDeviceReadsAsAbsentAndIsNotReplaced) {
  test::TempDir dir;
  const std::string fifo = MakeFifo(dir);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    CSettingsFile settings(path);
    EXPECT_FALSE(settings.Get("Language").has_value()) << path;
  }
  EXPECT_FALSE(CSettingsFile(fifo).Set("Language", "1"));
  struct stat info {};
  // lstat looks at the path itself. Had Set renamed a new file over it, a regular file would be
  // found here.
  ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

}  // namespace
}  // namespace cobaltix
