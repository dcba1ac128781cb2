// The built cobaltix-usb-drive refuses what it cannot serve before it touches configfs:
// usage errors, files it cannot use. (What it does with a controller runs in the kernel stage.)
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/CaseName.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace cobaltix::usbdrive::test {
namespace {

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;  // "DIR/" stands for the test's folder
  int exitStatus;
  const char* message;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RefusalCase. It makes a failing case print its name.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// The rows expect 1 for a wrong command line and 2 for a file that cannot be used. Each message is
// only a part of the error text, so "none.ini: " matches whatever reason follows it.
const RefusalCase kRefusals[] = {
    {"NoArguments", {}, 1, "--simulation FILE is needed\nusage: cobaltix-usb-drive --simulation FILE"},
    {"UnknownArgument",
     {"--simulation", "DIR/drive.ini", "--backing", "DIR/image", "--fast"},
     1,
     "unknown argument --fast"},
    {"MissingSimulation", {"--simulation", "DIR/none.ini", "--backing", "DIR/image"}, 2, "none.ini: "},
    {"NoSuchDisk", {"--simulation", "DIR/drive.ini", "--disk", "7", "--backing", "DIR/image"}, 2, "no [Disk7] section"},
    {"MissingImage", {"--simulation", "DIR/drive.ini", "--backing", "DIR/none.img"}, 2, "none.img: No such file"},
    {"ImageOfPartBlocks",
     {"--simulation", "DIR/drive.ini", "--backing", "DIR/odd.img"},
     2,
     "odd.img: not a raw image of whole 512-byte blocks"},
};

class UsbDriveProgramTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(UsbDriveProgramTest, RefusesBeforeAnythingIsMade) {
  const RefusalCase& c = GetParam();
  cobaltix::test::TempDir dir;
  dir.Write("drive.ini", "[Disk0]\nVid=3A7C\nDevicePath=/dev/sdb\nModel=VALDREN ORLET-2T\n");
  dir.Write("image", std::string(4096, '\0'));
  // 1000 bytes are one 512-byte block and 488 left over, while the 4096 bytes of "image" are
  // exactly 8 blocks.
  dir.Write("odd.img", std::string(1000, '\0'));
  std::vector<std::string> args;
  for (std::string a : c.args) {
    // rfind from position 0 can match only at the start, so this is a prefix test: "DIR/odd.img"
    // becomes "odd.img" in the folder, and "7" passes unchanged. The loop works on a copy, which
    // leaves the table as it is.
    if (a.rfind("DIR/", 0) == 0) a = dir / a.substr(4);
    args.push_back(a);
  }
  const cobaltix::test::ProgramResult run = cobaltix::test::RunProgram(COBALTIX_USB_DRIVE_PATH, args, {});
  EXPECT_EQ(run.exitStatus, c.exitStatus) << run.err;
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, UsbDriveProgramTest, ::testing::ValuesIn(kRefusals),
                         cobaltix::test::ReadableCaseName());

}  // namespace
}  // namespace cobaltix::usbdrive::test
