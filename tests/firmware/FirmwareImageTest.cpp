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
  UpdateStatus expected;  // the catalogue's check: 6000 usable, 6005 not
  const char* detail;     // part of the check's detail when unusable
  const char* opened;     // the transfer's open of img/a.bin itself: why it refuses, or null when it opens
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
void Missing(const TempDir& dir) { fs::create_directories(dir / "Firmware/img"); }

const char kLink[] = "symbolic link";

// The transfer opens the path it is given and refuses any link there; the folder rule is
// the check's alone, which is why a file in a linked folder opens.
const ImageCase kImageCases[] = {
    {"TwoBlocks", Good, status::kImageRead, "", nullptr},
    {"LargestImage", LargestImage, status::kImageRead, "", nullptr},
    {"LinkInsideTheFolder", LinkInsideTheFolder, status::kImageRead, "", kLink},
    {"ThousandBytes", ThousandBytes, status::kImageBad, "1000 bytes is not a multiple of 512",
     "1000 bytes is not a multiple of 512"},
    {"Empty", Empty, status::kImageBad, "empty", "empty"},
    {"OneBlockTooMany", OneBlockTooMany, status::kImageBad, "larger than", "33554944 bytes is larger than 33554432"},
    {"Fifo", Fifo, status::kImageBad, "not a regular file", "not a regular file"},
    {"LinkToDevZero", LinkToDevZero, status::kImageBad, "leads out of the firmware folder", kLink},
    {"LinkOutOfTheFolder", LinkOutOfTheFolder, status::kImageBad, "leads out of the firmware folder", kLink},
    {"LinkedFolderLeadsOut", LinkedFolderLeadsOut, status::kImageBad, "leads out of the firmware folder", nullptr},
    {"Folder", Folder, status::kImageBad, "not a regular file", "not a regular file"},
    {"Missing", Missing, status::kImageBad, "cannot be found", "cannot be opened: No such file or directory"},
};

class ImageKinds : public testing::TestWithParam<ImageCase> {};

TEST_P(ImageKinds, CheckedWhenTheCatalogueNamesIt) {
  const ImageCase& c = GetParam();
  TempDir dir;
  dir.Write("Firmware/Orlet.ini", kCatalogue);
  c.make(dir);
  const std::string folder = dir / "Firmware";
  const std::string imagePath = folder + "/img/a.bin";
  std::string found;
  // The catalogue finds any image that exists; the check tells whether it can be sent.
  const bool exists = fs::exists(imagePath);
  ASSERT_EQ(LookupFirmware(folder, test::MakeDeviceRecord("M", "1"), found), exists ? FWCAT_FOUND : FWCAT_NO_PATH);
  if (exists) {
    EXPECT_EQ(found, imagePath);
  }
  const ImageCheck check = CheckFirmwareImage(folder, imagePath);
  EXPECT_EQ(check.result, c.expected) << check.result;
  if (c.expected == status::kImageRead) {
    EXPECT_EQ(check.realPath, fs::canonical(imagePath).string());
    EXPECT_EQ(check.realPath.rfind(fs::canonical(folder).string() + "/", 0), 0u);
  } else {
    EXPECT_EQ(check.realPath, "");
    EXPECT_EQ(check.result.detail().rfind("image " + imagePath + ": ", 0), 0u) << check.result;
    EXPECT_NE(check.result.detail().find(c.detail), std::string::npos) << check.result;
  }
}

TEST_P(ImageKinds, OpenedWhenTheTransferReadsIt) {
  const ImageCase& c = GetParam();
  TempDir dir;
  c.make(dir);
  const std::string imagePath = dir / "Firmware/img/a.bin";
  CRegularFile file;
  const RunResult opened = OpenFirmwareImage(file, imagePath);
  if (c.opened == nullptr) {
    EXPECT_EQ(opened, status::kImageRead) << opened;
    EXPECT_EQ(opened.detail(), "");
    EXPECT_TRUE(file.IsOpen());
  } else {
    EXPECT_EQ(opened, status::kImageBad);
    EXPECT_EQ(opened.detail().rfind("image " + imagePath + ": ", 0), 0u) << opened;
    EXPECT_NE(opened.detail().find(c.opened), std::string::npos) << opened;
    EXPECT_FALSE(file.IsOpen()) << "a refused image is not left open";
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
