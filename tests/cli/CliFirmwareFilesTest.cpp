// `check` and `update` with a Firmware folder as it may really be found: whatever stands
// where the catalogue or the image should be, nothing hangs, nothing outside the folder is
// read, and an image the transfer would refuse is reported by `check` and refused by
// `update` before any volume is touched.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cli/ProgramRun.h"
#include "tests/firmware/SimulationText.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

namespace fs = std::filesystem;
using test::JsonField;

const std::string k40 = "VALDREN ORLET-2T 0123456789 ABCDEFGHIJKL";  // exactly 40 characters
const std::string kCatalogue =
    "[Firmware]\n0000model=VALDREN ORLET-2T\n0000rev=0105\n0000rev0000=0102\n0000=img/ORLET2T_0105.bin\n";

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

struct FilesCase {
  const char* name;
  // Fills the program's folder: bin/Firmware and, beside bin, anything outside it.
  void (*make)(const fs::path& root);
  std::string model = test::kSimModel;
  std::string revision = test::kSimRevision;
  int exitStatus;  // of both check and update
  const char* outcome;
  const char* status;
};

const fs::path kImage = "bin/Firmware/img/ORLET2T_0105.bin";

void CatalogueWith(const fs::path& root, const std::string& catalogue) {
  Write(root / "bin/Firmware/Orlet.ini", catalogue);
}
void GoodImage(const fs::path& root) { Write(root / kImage, std::string(1024, 'x')); }

const FilesCase kCases[] = {
    {"usable_image",
     [](const fs::path& root) {
       CatalogueWith(root, kCatalogue);
       GoodImage(root);
     },
     test::kSimModel, test::kSimRevision, 0, "available", "null"},
    {"image_of_1000_bytes",
     [](const fs::path& root) {
       CatalogueWith(root, kCatalogue);
       Write(root / kImage, std::string(1000, 'x'));
     },
     test::kSimModel, test::kSimRevision, 18, "imageUnusable", "6005"},
    {"image_is_a_fifo",
     [](const fs::path& root) {
       CatalogueWith(root, kCatalogue);
       fs::create_directories((root / kImage).parent_path());
       mkfifo((root / kImage).c_str(), 0600);
     },
     test::kSimModel, test::kSimRevision, 18, "imageUnusable", "6005"},
    {"image_links_to_dev_zero",
     [](const fs::path& root) {
       CatalogueWith(root, kCatalogue);
       fs::create_directories((root / kImage).parent_path());
       fs::create_symlink("/dev/zero", root / kImage);
     },
     test::kSimModel, test::kSimRevision, 18, "imageUnusable", "6005"},
    {"image_links_out_of_the_folder",
     [](const fs::path& root) {
       CatalogueWith(root, kCatalogue);
       Write(root / "outside.bin", std::string(1024, 'x'));
       fs::create_directories((root / kImage).parent_path());
       fs::create_symlink(root / "outside.bin", root / kImage);
     },
     test::kSimModel, test::kSimRevision, 18, "imageUnusable", "6005"},
    {"image_folder_links_out",
     [](const fs::path& root) {
       CatalogueWith(root, kCatalogue);
       Write(root / "outside/ORLET2T_0105.bin", std::string(1024, 'x'));
       fs::create_directory_symlink(root / "outside", root / "bin/Firmware/img");
     },
     test::kSimModel, test::kSimRevision, 18, "imageUnusable", "6005"},
    // The name would be reported whole and opened up to the NUL.
    {"nul_in_the_image_name",
     [](const fs::path& root) {
       CatalogueWith(root,
                     "[Firmware]\n0000model=VALDREN ORLET-2T\n0000rev=0105\n0000rev0000=0102\n"
                     "0000=img/ORLET2T_0105.bin" +
                         std::string("\0.txt", 5) + "\n");
       GoodImage(root);
     },
     test::kSimModel, test::kSimRevision, 11, "noUpdate", "null"},
    {"over_long_model",
     [](const fs::path& root) {
       CatalogueWith(root, "[Firmware]\n0000model=" + k40 +
                               "X\n0000rev=0105\n0000rev0000=0102\n"
                               "0000=img/ORLET2T_0105.bin\n");
       GoodImage(root);
     },
     k40, test::kSimRevision, 12, "unsupported", "null"},
    {"over_long_revision",
     [](const fs::path& root) {
       CatalogueWith(root,
                     "[Firmware]\n0000model=VALDREN ORLET-2T\n0000rev=0105\n0000rev0000=01020000X\n"
                     "0000=img/ORLET2T_0105.bin\n");
       GoodImage(root);
     },
     test::kSimModel, "01020000", 11, "noUpdate", "null"},
    {"catalogue_is_a_fifo",
     [](const fs::path& root) {
       fs::create_directories(root / "bin/Firmware");
       mkfifo((root / "bin/Firmware/Orlet.ini").c_str(), 0600);
       GoodImage(root);
     },
     test::kSimModel, test::kSimRevision, 12, "unsupported", "null"},
    {"catalogue_links_to_dev_zero",
     [](const fs::path& root) {
       fs::create_directories(root / "bin/Firmware");
       fs::create_symlink("/dev/zero", root / "bin/Firmware/Orlet.ini");
       GoodImage(root);
     },
     test::kSimModel, test::kSimRevision, 12, "unsupported", "null"},
};

void PrintTo(const FilesCase& c, std::ostream* os) { *os << c.name; }

class CliFirmwareFiles : public ::testing::TestWithParam<FilesCase> {
 protected:
  // The program is linked into a folder of the build tree with a Firmware folder of this
  // case beside it (the temporary folder may be mounted noexec).
  void SetUp() override {
    std::string pattern = std::string(COBALTIX_TEST_WORK_DIR) + "/cli-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    m_root = pattern;
    fs::create_directories(m_root / "bin");
    test::PlaceProgram(COBALTIX_CLI_PATH, m_root / "bin");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(m_root, ec);
  }
  test::ProgramResult Cli(const std::vector<std::string>& args, const std::string& simulation) {
    return test::RunProgram((m_root / "bin/cobaltix-cli").string(), args,
                            {{"COBALTIX_SIMULATION", m_dir.Write("sim.ini", simulation)},
                             {"COBALTIX_SIMULATION_LOG", m_dir / "commands.log"}},
                            "/dev/null", std::chrono::seconds(30));
  }

  fs::path m_root;
  test::TempDir m_dir;
};

TEST_P(CliFirmwareFiles, CheckAndUpdateAgree) {
  const FilesCase& c = GetParam();
  c.make(m_root);
  const std::string simulation = test::SupportedDriveSimulation({}, 1, c.model, c.revision);

  const test::ProgramResult check = Cli({"check", "--json"}, simulation);
  ASSERT_FALSE(check.timedOut) << "check hung";
  EXPECT_EQ(check.exitStatus, c.exitStatus) << check.out << check.err;
  EXPECT_EQ(JsonField(check.out, "outcome"), std::string("\"") + c.outcome + "\"") << check.out;
  EXPECT_EQ(JsonField(check.out, "status"), c.status) << check.out;
  if (c.exitStatus == 18) {
    EXPECT_NE(JsonField(check.out, "detail"), "null") << check.out;
  }

  // A busy volume makes any lock attempt fail with 16 (as the usable image shows): any
  // other status shows the update ended before it reached the lock.
  const test::ProgramResult update = Cli({"update", "--yes", "--json"}, simulation + "[Disk0]\nBusyVolumes=sdb1\n");
  ASSERT_FALSE(update.timedOut) << "update hung";
  if (c.exitStatus == 0) {
    EXPECT_EQ(update.exitStatus, 16) << update.out << update.err;
    return;
  }
  EXPECT_EQ(update.exitStatus, c.exitStatus) << update.out << update.err;
  EXPECT_EQ(JsonField(update.out, "outcome"), std::string("\"") + c.outcome + "\"") << update.out;
  EXPECT_EQ(JsonField(update.out, "status"), c.status) << update.out;
  // Only the scan's IDENTIFY reached the drive: no volume operation, no download, no standby.
  const std::string log = test::ReadFile(m_dir / "commands.log");
  for (const char* operation : {"\tUNMOUNT", "\tHOLD", "\tRELEASE", " 92 ", " E0 "}) {
    EXPECT_EQ(log.find(operation), std::string::npos) << operation << " in\n" << log;
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, CliFirmwareFiles, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FilesCase>& info) { return info.param.name; });

}  // namespace
}  // namespace cobaltix
