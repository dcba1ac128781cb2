// Files of the firmware folder as they may really be found: the catalogue and the image it
// names are read only as regular files of bounded size, and the image's real path stays
// inside the folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <ostream>

#include <filesystem>
#include <string>

#include "common/StatusCodes.h"
#include "firmware/FirmwareCatalogue.h"
#include "firmware/FirmwareImage.h"
#include "tests/firmware/DeviceRecord.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

const char kCatalogue[] = "[Firmware]\n0000model=M\n0000rev=2\n0000rev0000=1\n0000=img/a.bin\n";

// The folder layout of one case: dir/Firmware with the catalogue, the image named
// img/a.bin, and dir/outside for what lies beyond the folder.
struct ImageCase {
  const char* name;
  void (*make)(const TempDir& dir);
  UpdateStatus expected;  // 6000 usable, 6005 not
  const char* detail;     // part of the detail when unusable
};
// Failure messages and test lists name the case, not its bytes.
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

void Blocks(const TempDir& dir, size_t bytes) { dir.Write("Firmware/img/a.bin", std::string(bytes, 'x')); }
void Good(const TempDir& dir) { Blocks(dir, 1024); }
void ThousandBytes(const TempDir& dir) { Blocks(dir, 1000); }
void Empty(const TempDir& dir) { Blocks(dir, 0); }
void OneBlockTooMany(const TempDir& dir) {
  dir.Write("Firmware/img/a.bin", "");
  fs::resize_file(dir / "Firmware/img/a.bin", (kMaxImageBlocks + 1) * uint64_t{kImageBlockSize});
}
void LargestImage(const TempDir& dir) {
  dir.Write("Firmware/img/a.bin", "");
  fs::resize_file(dir / "Firmware/img/a.bin", kMaxImageBytes);
}
void Fifo(const TempDir& dir) {
  fs::create_directories(dir / "Firmware/img");
  mkfifo((dir / "Firmware/img/a.bin").c_str(), 0600);
}
void LinkToDevZero(const TempDir& dir) {
  fs::create_directories(dir / "Firmware/img");
  fs::create_symlink("/dev/zero", dir / "Firmware/img/a.bin");
}
void LinkOutOfTheFolder(const TempDir& dir) {
  dir.Write("outside/a.bin", std::string(1024, 'x'));
  fs::create_directories(dir / "Firmware/img");
  fs::create_symlink(dir / "outside/a.bin", dir / "Firmware/img/a.bin");
}
void LinkedFolderLeadsOut(const TempDir& dir) {
  dir.Write("outside/a.bin", std::string(1024, 'x'));
  fs::create_directories(dir / "Firmware");
  fs::create_directory_symlink(dir / "outside", dir / "Firmware/img");
}
void LinkInsideTheFolder(const TempDir& dir) {
  dir.Write("Firmware/real/b.bin", std::string(512, 'x'));
  fs::create_directories(dir / "Firmware/img");
  fs::create_symlink("../real/b.bin", dir / "Firmware/img/a.bin");
}
void Folder(const TempDir& dir) { fs::create_directories(dir / "Firmware/img/a.bin"); }

const ImageCase kImageCases[] = {
    {"TwoBlocks", Good, status::kImageRead, ""},
    {"LargestImage", LargestImage, status::kImageRead, ""},
    {"LinkInsideTheFolder", LinkInsideTheFolder, status::kImageRead, ""},
    {"ThousandBytes", ThousandBytes, status::kImageBad, "1000 bytes is not a multiple of 512"},
    {"Empty", Empty, status::kImageBad, "empty"},
    {"OneBlockTooMany", OneBlockTooMany, status::kImageBad, "larger than"},
    {"Fifo", Fifo, status::kImageBad, "not a regular file"},
    {"LinkToDevZero", LinkToDevZero, status::kImageBad, "leads out of the firmware folder"},
    {"LinkOutOfTheFolder", LinkOutOfTheFolder, status::kImageBad, "leads out of the firmware folder"},
    {"LinkedFolderLeadsOut", LinkedFolderLeadsOut, status::kImageBad, "leads out of the firmware folder"},
    {"Folder", Folder, status::kImageBad, "not a regular file"},
};

class ImageKinds : public testing::TestWithParam<ImageCase> {};

TEST_P(ImageKinds, CheckedWhenTheCatalogueNamesIt) {
  const ImageCase& c = GetParam();
  TempDir dir;
  dir.Write("Firmware/Orlet.ini", kCatalogue);
  c.make(dir);
  const std::string folder = dir / "Firmware";
  std::string imagePath;
  // The catalogue finds any image that exists; the check tells whether it can be sent.
  ASSERT_EQ(LookupFirmware(folder, test::MakeDeviceRecord("M", "1"), imagePath), FWCAT_FOUND);
  const ImageCheck check = CheckFirmwareImage(folder, imagePath);
  EXPECT_EQ(check.code, c.expected) << check.detail;
  if (c.expected == status::kImageRead) {
    EXPECT_EQ(check.realPath, fs::canonical(imagePath).string());
    EXPECT_EQ(check.realPath.rfind(fs::canonical(folder).string() + "/", 0), 0u);
  } else {
    EXPECT_EQ(check.realPath, "");
    EXPECT_NE(check.detail.find(c.detail), std::string::npos) << check.detail;
  }
}

INSTANTIATE_TEST_SUITE_P(Images, ImageKinds, testing::ValuesIn(kImageCases),
                         [](const testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

// A catalogue that is a FIFO, a device, a link or far too large is no catalogue: the
// lookup answers at once instead of waiting for a writer or reading without end.
TEST(Catalogue, OnlyARegularFileWithinItsCapIsACatalogue) {
  struct Kind {
    const char* name;
    void (*make)(const TempDir& dir);
  };
  const Kind kinds[] = {
      {"fifo", [](const TempDir& dir) { mkfifo((dir / "Firmware/Orlet.ini").c_str(), 0600); }},
      {"dev zero", [](const TempDir& dir) { fs::create_symlink("/dev/zero", dir / "Firmware/Orlet.ini"); }},
      {"link to a catalogue",
       [](const TempDir& dir) {
         fs::create_symlink(dir.Write("elsewhere.ini", kCatalogue), dir / "Firmware/Orlet.ini");
       }},
      {"oversized",
       [](const TempDir& dir) {
         dir.Write("Firmware/Orlet.ini", kCatalogue);
         fs::resize_file(dir / "Firmware/Orlet.ini", kMaxCatalogueBytes + 1);
       }},
  };
  for (const Kind& kind : kinds) {
    TempDir dir;
    dir.Write("Firmware/img/a.bin", std::string(512, 'x'));
    kind.make(dir);
    std::string imagePath;
    EXPECT_EQ(LookupFirmware(dir / "Firmware", test::MakeDeviceRecord("M", "1"), imagePath), FWCAT_UNSUPPORTED)
        << kind.name;
  }
}

}  // namespace
}  // namespace cobaltix
