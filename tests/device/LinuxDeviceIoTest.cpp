// The SG_IO adapter at its seams: the sg_io_hdr it builds, its reading of every outcome
// (the ioctl replaced), and its sysfs reading from a fake tree in a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <ostream>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "common/StatusCodes.h"
#include "device/CAtaDevice.h"
#include "platform/linux/LinuxDeviceIo.h"
#include "tests/support/ScriptedDeviceIo.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// What the fake ioctl saw of one SG_IO call.
struct SeenHeader {
  // Filled from one header at call time. The block is copied byte by byte, while the data and
  // sense pointers are kept only to compare addresses with the caller's buffers.
  int interfaceId = 0;
  int direction = 0;
  unsigned dxferLen = 0;
  void* dxferp = nullptr;
  Bytes cdb;
  unsigned mxSbLen = 0;
  void* sbp = nullptr;
  unsigned timeout = 0;
};

// How the fake ioctl answers.
struct SgAnswer {
  // A negative value makes the fake set errno from the error field and return at once, leaving the
  // header's output fields as the adapter prepared them.
  int ret = 0;
  int error = 0;
  uint8_t status = 0;
  uint16_t host = 0;
  uint16_t driver = 0;
  // Bytes asked for but not transferred: 498 on a 512-byte request means that 14 arrived.
  int resid = 0;
  Bytes sense;
  int sbLenWr = -1;  // -1: the sense's size
  Bytes data;
};

// Replaces ioctl and fstat and keeps both the scripted answers and the record of commands. The
// lambdas it hands out hold a pointer to it, so it must outlive the adapter and stay where it is;
// the tests declare it before the adapter for that reason.
class FakeKernel {
 public:
  // Builds the replacements for one adapter. The lambdas read the public fields when they are
  // called, so a field changed after this call still takes effect.
  LinuxDeviceIo::Seams Seams(const std::string& sysfsRoot) {
    LinuxDeviceIo::Seams seams;
    seams.sysfsRoot = sysfsRoot;
    seams.ioctl = [this](int fd, unsigned long request, void* arg) { return Ioctl(fd, request, arg); };
    seams.fstat = [this](int fd, struct stat* st) {
      // Members that are not set below then read as zero instead of stack contents.
      std::memset(st, 0, sizeof *st);
      if (fstatFails) {
        errno = EBADF;
        return -1;
      }
      // The | operators bind tighter than ?:, so each branch is a full mode, a file type plus its
      // permissions.
      st->st_mode = isBlock ? S_IFBLK | 0660 : S_IFREG | 0644;
      // Set for a regular file too. In the NotABlockDevice case the numbers are those of a USB
      // disk, and only the file type in st_mode can tell the adapter otherwise.
      st->st_rdev = rdev;
      (void)fd;
      return 0;
    };
    return seams;
  }

  // Answers the size query from the fields and SG_IO from the queue, and refuses any other request
  // with ENOTTY. Only SG_IO calls are recorded, so the length of the record is the number of
  // commands sent.
  int Ioctl(int, unsigned long request, void* arg) {
    if (request == BLKGETSIZE64) {
      if (sizeFails) {
        errno = ENOTTY;
        return -1;
      }
      *static_cast<uint64_t*>(arg) = size;
      return 0;
    }
    if (request != SG_IO) {
      errno = ENOTTY;
      return -1;
    }
    auto* hdr = static_cast<sg_io_hdr_t*>(arg);
    SeenHeader h;
    h.interfaceId = hdr->interface_id;
    h.direction = hdr->dxfer_direction;
    h.dxferLen = hdr->dxfer_len;
    h.dxferp = hdr->dxferp;
    h.cdb.assign(hdr->cmdp, hdr->cmdp + hdr->cmd_len);
    h.mxSbLen = hdr->mx_sb_len;
    h.sbp = hdr->sbp;
    h.timeout = hdr->timeout;
    // Recorded before the answer is applied, so a call that is scripted to fail still leaves its
    // header behind.
    seen.push_back(h);
    SgAnswer a;
    // Answers are used up in order. Once the queue is empty a default answer applies: the call
    // succeeds with zero status, no sense and no data, which is what the header tests rely on.
    if (!answers.empty()) {
      a = answers.front();
      answers.erase(answers.begin());
    }
    if (a.ret < 0) {
      errno = a.error;
      return a.ret;
    }
    if (hdr->dxferp != nullptr && !a.data.empty()) {
      std::memcpy(hdr->dxferp, a.data.data(), std::min<size_t>(a.data.size(), hdr->dxfer_len));
    }
    // The copy is bounded by the buffer size the adapter announced, even when the length reported
    // further down claims more.
    if (!a.sense.empty()) std::memcpy(hdr->sbp, a.sense.data(), std::min<size_t>(a.sense.size(), hdr->mx_sb_len));
    hdr->status = a.status;
    // The older form of the SCSI status, shifted right by one: 0x02 becomes 0x01 and 0x08 becomes
    // 0x04.
    hdr->masked_status = (a.status >> 1) & 0x7F;
    hdr->host_status = a.host;
    hdr->driver_status = a.driver;
    hdr->resid = a.resid;
    // An explicit length can exceed what was written. SenseLengthClamped reports 60 with 32 bytes
    // of sense, so the adapter has to limit the value itself.
    hdr->sb_len_wr = static_cast<unsigned char>(a.sbLenWr >= 0 ? a.sbLenWr : static_cast<int>(a.sense.size()));
    return 0;
  }

  bool isBlock = true;
  bool fstatFails = false;
  // The numbers of sdb in FakeSysfs, so a test that leaves this alone sees the USB disk.
  dev_t rdev = makedev(8, 16);
  uint64_t size = 1ull << 30;
  bool sizeFails = false;
  std::vector<SgAnswer> answers;
  std::vector<SeenHeader> seen;
};

// A sysfs tree with the shapes the kernel gives: a USB disk with a partition, a SATA disk,
// a USB card reader, a loop device and a disk with garbage attributes.
class FakeSysfs {
 public:
  // Lays out device folders, their subsystem links and a dev/block entry named after each
  // major:minor pair, which leads from a device number to its folder. The bus and class folders
  // come first so that the links have something to point at.
  FakeSysfs() {
    Dir("bus/usb");
    Dir("bus/scsi");
    Dir("class/block");
    const std::string usb = "devices/pci0000:00/0000:00:14.0/usb2/2-1";
    Link(usb, "subsystem", "bus/usb");
    Link(usb + "/2-1:1.0", "subsystem", "bus/usb");
    const std::string sdb = usb + "/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb";
    // This SCSI link lies between the disk and its USB ancestors. A search that stopped at the
    // first subsystem link with a bus would answer scsi for sdb and miss the USB link above it.
    Link(usb + "/2-1:1.0/host6/target6:0:0/6:0:0:0", "subsystem", "bus/scsi");
    Disk(sdb, "8:16", "0");
    Partition(sdb + "/sdb1", "8:17", "1");
    Partition(sdb + "/sdb2", "8:18", "2");

    const std::string sda = "devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda";
    Link("devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", "subsystem", "bus/scsi");
    Disk(sda, "8:0", "0");

    // The card reader's disk hangs off a second interface of the same USB device and is the one
    // disk here whose removable attribute is 1.
    const std::string sdc = usb + "/2-1:1.1/host7/target7:0:0/7:0:0:0/block/sdc";
    Link(usb + "/2-1:1.1", "subsystem", "bus/usb");
    Disk(sdc, "8:32", "1");

    Disk("devices/virtual/block/loop0", "7:0", "0");

    const std::string sdd = "devices/pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0/block/sdd";
    // Neither "yes" nor the partition's "one" is a number, so both attributes exist and can be
    // read but cannot be parsed.
    Disk(sdd, "8:48", "yes");
    Partition(sdd + "/sdd1", "8:49", "one");
  }
  std::string Root() const { return m_dir.Path().string(); }

 private:
  void Dir(const std::string& path) { fs::create_directories(m_dir.Path() / path); }
  // Creating a link that already exists throws, so a folder can be given a particular link only
  // once; repeating the folder itself is harmless.
  void Link(const std::string& dir, const std::string& name, const std::string& target) {
    Dir(dir);
    fs::create_directory_symlink(m_dir.Path() / target, m_dir.Path() / dir / name);
  }
  // Writes the attributes with a trailing newline, as sysfs does, so the adapter's parsing has to
  // cope with it. The dev string, such as 8:16, is also the name of the link in dev/block.
  void Disk(const std::string& path, const std::string& dev, const std::string& removable) {
    Dir(path);
    Link(path, "subsystem", "class/block");
    m_dir.Write(path + "/dev", dev + "\n");
    m_dir.Write(path + "/removable", removable + "\n");
    Dir("dev/block");
    fs::create_directory_symlink(m_dir.Path() / path, m_dir.Path() / "dev/block" / dev);
  }
  // Unlike a disk, a partition gets a partition number and no removable attribute, so that fact
  // has to come from the folder above. Call it after Disk, which creates dev/block.
  void Partition(const std::string& path, const std::string& dev, const std::string& number) {
    Dir(path);
    Link(path, "subsystem", "class/block");
    m_dir.Write(path + "/dev", dev + "\n");
    m_dir.Write(path + "/partition", number + "\n");
    fs::create_directory_symlink(m_dir.Path() / path, m_dir.Path() / "dev/block" / dev);
  }
  test::TempDir m_dir;
};

// ---- The sg_io_hdr it builds ----------------------------------------------------------

struct HeaderCase {
  const char* name;
  ScsiDirection direction;
  uint32_t dataLength;
  int expectedDirection;
  // Zero also means that the data pointer is expected to be null.
  unsigned expectedLength;
};

// Shown by gtest and CTest in place of a byte dump.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

const HeaderCase kHeaders[] = {
    {"FromDevice", ScsiDirection::FromDevice, 512, SG_DXFER_FROM_DEV, 512},
    {"ToDevice", ScsiDirection::ToDevice, 65536, SG_DXFER_TO_DEV, 65536},
    {"None", ScsiDirection::None, 0, SG_DXFER_NONE, 0},
    // The kernel refuses a length without a direction: none is sent.
    {"NoneWithLength", ScsiDirection::None, 512, SG_DXFER_NONE, 0},
};

class SgIoHeader : public ::testing::TestWithParam<HeaderCase> {};

// Sends one request per row and compares the recorded header field by field. The fake does not
// interpret the command block, so the same 16 bytes serve every direction.
TEST_P(SgIoHeader, CarriesTheRequest) {
  const HeaderCase& c = GetParam();
  FakeKernel kernel;
  LinuxDeviceIo io(kernel.Seams("/nonexistent"));
  // As large as the longest transfer in the table, so the request always points at enough memory.
  std::vector<uint8_t> buffer(65536);
  ScsiRequest request;
  const uint8_t cdb[16] = {0x85, 0x0B, 0x06, 0x00, 0x03, 0x00, 0x80, 0x00,
                           0x00, 0x00, 0x80, 0x00, 0x00, 0xE0, 0x92, 0x00};
  std::memcpy(request.cdb, cdb, 16);
  request.cdbLength = 16;
  request.direction = c.direction;
  request.data = buffer.data();
  request.dataLength = c.dataLength;
  request.timeoutMs = 70000;
  // A visible filler: the default answer writes no sense, so the zeros checked at the end can only
  // come from the adapter clearing the buffer before the call.
  std::memset(request.sense, 0xCC, sizeof request.sense);
  io.SendScsi(5, request);

  // A fatal check, because the next line indexes the first record.
  ASSERT_EQ(kernel.seen.size(), 1u);
  const SeenHeader& h = kernel.seen[0];
  EXPECT_EQ(h.interfaceId, 'S');
  EXPECT_EQ(h.direction, c.expectedDirection);
  EXPECT_EQ(h.dxferLen, c.expectedLength);
  // With nothing to transfer the pointer must be null even though the request carries a buffer, as
  // in NoneWithLength.
  EXPECT_EQ(h.dxferp, c.expectedLength ? buffer.data() : nullptr);
  EXPECT_EQ(h.cdb, Bytes(cdb, cdb + 16));
  EXPECT_EQ(h.mxSbLen, 32u);
  EXPECT_EQ(h.sbp, request.sense);
  EXPECT_EQ(h.timeout, 70000u);
  // The sense buffer starts clean.
  EXPECT_EQ(Bytes(request.sense, request.sense + 32), Bytes(32, 0));
}

// The name generator turns each row into a test name, so the names must be unique and made of
// characters gtest accepts there.
INSTANTIATE_TEST_SUITE_P(Table, SgIoHeader, ::testing::ValuesIn(kHeaders),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain test can share this suite name because the parameterized ones are registered under
// Table/SgIoHeader.
TEST(SgIoHeader, TwelveByteBlockKeepsItsLength) {
  FakeKernel kernel;
  LinuxDeviceIo io(kernel.Seams("/nonexistent"));
  ScsiRequest request;
  const uint8_t cdb[12] = {0xA1, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0xE0, 0x00, 0x00};
  std::memcpy(request.cdb, cdb, 12);
  request.cdbLength = 12;
  io.SendScsi(5, request);
  ASSERT_EQ(kernel.seen.size(), 1u);
  // Comparing whole vectors also checks the length: a block padded to 16 bytes would fail.
  EXPECT_EQ(kernel.seen[0].cdb, Bytes(cdb, cdb + 12));
}

// ---- Its reading of every outcome -----------------------------------------------------

struct ReadingCase {
  const char* name;
  SgAnswer answer;
  // True when the request as a whole counts as failed. A SCSI status other than good does not do
  // that by itself, as Busy shows.
  bool failed;
  int error;
  uint8_t scsiStatus;
  uint16_t driverStatus;
  int32_t resid;
  uint8_t senseLength;
};

// Shown by gtest and CTest in place of a byte dump.
void PrintTo(const ReadingCase& c, std::ostream* os) { *os << c.name; }

// Fills in an answer in the order of the table columns. The sense bytes are a mere filler of the
// wanted length, and the last argument overrides the length reported for them.
SgAnswer Answer(int ret, int error, uint8_t status, uint16_t host, uint16_t driver, int resid, size_t senseBytes,
                int sbLenWr = -1) {
  SgAnswer a;
  a.ret = ret;
  a.error = error;
  a.status = status;
  a.host = host;
  a.driver = driver;
  a.resid = resid;
  a.sense = Bytes(senseBytes, 0x72);
  a.sbLenWr = sbLenWr;
  return a;
}

// A failing ioctl passes on its errno, while a host or driver error inside a successful ioctl
// becomes EIO. Only the low four bits of the driver status count: 0x28 reads as 0x08, which
// announces sense data and is not an error, whereas 0x06 and 0x04 are.
const ReadingCase kReadings[] = {
    {"Good", Answer(0, 0, 0x00, 0, 0, 0, 0), false, 0, 0x00, 0, 0, 0},
    {"GoodShort", Answer(0, 0, 0x00, 0, 0, 498, 0), false, 0, 0x00, 0, 498, 0},
    {"CheckConditionWithSense", Answer(0, 0, 0x02, 0, 0x08, 0, 22), false, 0, 0x02, 0x08, 0, 22},
    {"SuggestionBitsMasked", Answer(0, 0, 0x02, 0, 0x28, 0, 22), false, 0, 0x02, 0x08, 0, 22},
    {"Busy", Answer(0, 0, 0x08, 0, 0, 0, 0), false, 0, 0x08, 0, 0, 0},
    {"IoctlPermission", Answer(-1, EPERM, 0, 0, 0, 0, 0), true, EPERM, 0, 0, 0, 0},
    {"IoctlNotSupported", Answer(-1, ENOTTY, 0, 0, 0, 0, 0), true, ENOTTY, 0, 0, 0, 0},
    {"HostNoConnect", Answer(0, 0, 0x00, 0x01, 0, 0, 0), true, EIO, 0, 0, 0, 0},
    {"HostTimeOut", Answer(0, 0, 0x00, 0x03, 0, 0, 0), true, EIO, 0, 0, 0, 0},
    {"DriverTimeOut", Answer(0, 0, 0x00, 0, 0x06, 0, 0), true, EIO, 0, 0x06, 0, 0},
    {"DriverError", Answer(0, 0, 0x00, 0, 0x04, 0, 0), true, EIO, 0, 0x04, 0, 0},
    {"SenseLengthClamped", Answer(0, 0, 0x02, 0, 0x08, 0, 32, 60), false, 0, 0x02, 0x08, 0, 32},
};

class SgIoReading : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(SgIoReading, ReadsTheOutcome) {
  const ReadingCase& c = GetParam();
  FakeKernel kernel;
  kernel.answers.push_back(c.answer);
  LinuxDeviceIo io(kernel.Seams("/nonexistent"));
  std::vector<uint8_t> buffer(512);
  ScsiRequest request;
  request.cdbLength = 12;
  request.direction = ScsiDirection::FromDevice;
  request.data = buffer.data();
  request.dataLength = 512;
  const ScsiResult r = io.SendScsi(5, request);
  EXPECT_EQ(r.requestFailed, c.failed);
  EXPECT_EQ(r.error, c.error);
  // After a failed ioctl the header holds no outcome, so the remaining fields are checked only
  // when the call itself returned 0.
  if (!c.failed || c.answer.ret == 0) {
    EXPECT_EQ(r.scsiStatus, c.scsiStatus);
    EXPECT_EQ(r.driverStatus, c.driverStatus);
    // Compared with the scripted value directly, since the host status is handed on unmasked.
    EXPECT_EQ(r.hostStatus, c.answer.host);
    EXPECT_EQ(r.resid, c.resid);
    EXPECT_EQ(r.senseLength, c.senseLength);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SgIoReading, ::testing::ValuesIn(kReadings),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- SG_IO outcome to status code, through the adapter and the channel ----------------

SgAnswer WithSense(SgAnswer a, Bytes sense, Bytes data = {}) {
  a.sense = std::move(sense);
  // Back to -1, so the reported length follows the new sense and not one given to Answer.
  a.sbLenWr = -1;
  a.data = std::move(data);
  return a;
}

struct StatusCase {
  const char* name;
  bool usb;
  SgAnswer answer;
  DeviceStatus expected;
};

// Shown by gtest and CTest in place of a byte dump.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

// Similar outcomes run through both transports. On USB a check condition means rejected and the
// other failures mean kSatFailed. On the direct path the returned ATA status decides when there is
// one: 0x50 succeeds in spite of the check condition, while 0x51 and 0x58 are rejected. Without
// registers a good SCSI status is enough for success, and anything else is kPassThroughFailed.
const StatusCase kStatuses[] = {
    {"UsbGood", true, WithSense(Answer(0, 0, 0x00, 0, 0, 0, 0), {}), status::kSuccess},
    {"UsbCheckCondition", true, WithSense(Answer(0, 0, 0x02, 0, 0x08, 0, 0), test::FixedSense(0x05, 0x20, 0x00)),
     status::kDeviceRejected},
    {"UsbBusy", true, Answer(0, 0, 0x08, 0, 0, 0, 0), status::kSatFailed},
    {"UsbIoctlFailure", true, Answer(-1, EIO, 0, 0, 0, 0, 0), status::kSatFailed},
    {"UsbTransportError", true, Answer(0, 0, 0x00, 0x07, 0, 0, 0), status::kSatFailed},
    {"DirectGood", false, WithSense(Answer(0, 0, 0x02, 0, 0x08, 0, 0), test::PassThroughInfoSense(0x50)),
     status::kSuccess},
    {"DirectErr", false, WithSense(Answer(0, 0, 0x02, 0, 0x08, 0, 0), test::DescriptorSense(0x0B, 0, 0, 0x51, 0x04)),
     status::kDeviceRejected},
    {"DirectDrq", false, WithSense(Answer(0, 0, 0x02, 0, 0x08, 0, 0), test::PassThroughInfoSense(0x58)),
     status::kDeviceRejected},
    {"DirectDataInGoodWithoutRegisters", false, Answer(0, 0, 0x00, 0, 0, 0, 0), status::kSuccess},
    {"DirectCheckConditionWithoutRegisters", false,
     WithSense(Answer(0, 0, 0x02, 0, 0x08, 0, 0), test::FixedSense(0x05, 0x20, 0x00)), status::kPassThroughFailed},
    {"DirectBusy", false, Answer(0, 0, 0x08, 0, 0, 0, 0), status::kPassThroughFailed},
    {"DirectIoctlFailure", false, Answer(-1, ENOTTY, 0, 0, 0, 0, 0), status::kPassThroughFailed},
    {"DirectTransportError", false, Answer(0, 0, 0x00, 0x07, 0, 0, 0), status::kPassThroughFailed},
};

class SgIoStatus : public ::testing::TestWithParam<StatusCase> {};

// Drives a whole Identify through device and adapter, with only ioctl, fstat and the sysfs root
// replaced.
TEST_P(SgIoStatus, MapsToTheChannelsStatusCode) {
  const StatusCase& c = GetParam();
  FakeSysfs sysfs;
  test::TempDir dir;
  // Opening is not replaced, so a real file must exist at this path. The fake fstat then presents
  // it as a block device.
  const std::string node = dir.Write("node", "");
  FakeKernel kernel;
  // The device number alone selects the transport: 8:16 has a USB ancestor in the fake tree and
  // 8:0 does not.
  kernel.rdev = c.usb ? makedev(8, 16) : makedev(8, 0);
  kernel.answers.push_back(c.answer);
  LinuxDeviceIo io(kernel.Seams(sysfs.Root()));
  CAtaDevice device(io);
  ASSERT_EQ(device.Open(node), status::kSuccess);
  ASSERT_EQ(device.Transport() == AtaTransport::kSat, c.usb);
  uint8_t identify[512] = {};
  EXPECT_EQ(device.Identify(identify), c.expected);
  // Exactly one command may go out: Open must not send any, or it would use up the scripted
  // answer, and a failure must not be retried.
  ASSERT_EQ(kernel.seen.size(), 1u);
  // The first byte shows which block was built, the 12-byte one for USB or the 16-byte one for the
  // direct path.
  EXPECT_EQ(kernel.seen[0].cdb[0], c.usb ? 0xA1 : 0x85);
}

INSTANTIATE_TEST_SUITE_P(Table, SgIoStatus, ::testing::ValuesIn(kStatuses),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- sysfs ----------------------------------------------------------------------------

struct BusCase {
  const char* name;
  unsigned major;
  unsigned minor;
  bool isBlock;
  bool usb;
};

// Shown by gtest and CTest in place of a byte dump.
void PrintTo(const BusCase& c, std::ostream* os) { *os << c.name; }

// 8:17 is a partition and must reach the USB link through its disk. 9:9 has no entry in dev/block,
// and an unresolved number counts as not USB.
const BusCase kBuses[] = {
    {"UsbDisk", 8, 16, true, true},           {"UsbPartition", 8, 17, true, true},
    {"UsbCardReader", 8, 32, true, true},     {"SataDisk", 8, 0, true, false},
    {"LoopDevice", 7, 0, true, false},        {"UnknownNumbers", 9, 9, true, false},
    {"NotABlockDevice", 8, 16, false, false},
};

class SysfsBus : public ::testing::TestWithParam<BusCase> {};

TEST_P(SysfsBus, UsbWhenAnAncestorIsOnTheUsbBus) {
  const BusCase& c = GetParam();
  FakeSysfs sysfs;
  FakeKernel kernel;
  kernel.rdev = makedev(c.major, c.minor);
  kernel.isBlock = c.isBlock;
  LinuxDeviceIo io(kernel.Seams(sysfs.Root()));
  EXPECT_EQ(io.IsUsbBus(5), c.usb);
}

INSTANTIATE_TEST_SUITE_P(Table, SysfsBus, ::testing::ValuesIn(kBuses),
                         [](const auto& info) { return std::string(info.param.name); });

// Every sysfs question starts from the device number, so without fstat each of them must report
// failure and not an answer about some default device.
TEST(SysfsBus, FailedStatIsNotUsb) {
  FakeSysfs sysfs;
  FakeKernel kernel;
  kernel.fstatFails = true;
  LinuxDeviceIo io(kernel.Seams(sysfs.Root()));
  EXPECT_FALSE(io.IsUsbBus(5));
  uint32_t media = 0;
  EXPECT_FALSE(io.GetMediaType(5, &media));
  STORAGE_DEVICE_NUMBER number{};
  EXPECT_FALSE(io.GetDeviceNumber(5, &number));
  bool removable = false;
  EXPECT_FALSE(io.GetRemovableMedia(5, &removable));
}

struct DiskFactsCase {
  const char* name;
  unsigned major;
  unsigned minor;
  uint64_t size;
  bool sizeFails;
  uint32_t mediaType;
  bool numberKnown;
  // Holds the major number, the minor number of the whole disk and the partition number. For 8:18
  // that is {8, 16, 2}: the 16 comes from the disk above, not from the partition's own minor.
  STORAGE_DEVICE_NUMBER number;
  bool removableKnown;
  bool removable;
};

// Shown by gtest and CTest in place of a byte dump.
void PrintTo(const DiskFactsCase& c, std::ostream* os) { *os << c.name; }

// Media counts as fixed only when the size is known and not zero and removable reads 0; any doubt
// gives removable, and the query still succeeds. The partition 8:18 takes its removable flag from
// sdb. Garbage in removable leaves the device number readable, but garbage in the partition
// attribute makes the number unknown.
const DiskFactsCase kFacts[] = {
    {"UsbDisk", 8, 16, 1ull << 30, false, kMediaFixed, true, {8, 16, 0}, true, false},
    {"Partition", 8, 18, 1ull << 30, false, kMediaFixed, true, {8, 16, 2}, true, false},
    {"EmptyDisk", 8, 16, 0, false, kMediaRemovable, true, {8, 16, 0}, true, false},
    {"SizeUnknown", 8, 16, 0, true, kMediaRemovable, true, {8, 16, 0}, true, false},
    {"CardReader", 8, 32, 1ull << 30, false, kMediaRemovable, true, {8, 32, 0}, true, true},
    {"GarbageRemovable", 8, 48, 1ull << 30, false, kMediaRemovable, true, {8, 48, 0}, false, false},
    {"GarbagePartition", 8, 49, 1ull << 30, false, kMediaRemovable, false, {}, false, false},
};

class SysfsDiskFacts : public ::testing::TestWithParam<DiskFactsCase> {};

TEST_P(SysfsDiskFacts, ReadsMediaNumbersAndRemovable) {
  const DiskFactsCase& c = GetParam();
  FakeSysfs sysfs;
  FakeKernel kernel;
  kernel.rdev = makedev(c.major, c.minor);
  kernel.size = c.size;
  kernel.sizeFails = c.sizeFails;
  LinuxDeviceIo io(kernel.Seams(sysfs.Root()));

  uint32_t media = 0;
  EXPECT_TRUE(io.GetMediaType(5, &media));
  EXPECT_EQ(media, c.mediaType);

  // Starts with values found in no row, so a field the adapter failed to write would show.
  STORAGE_DEVICE_NUMBER number{99, 99, 99};
  EXPECT_EQ(io.GetDeviceNumber(5, &number), c.numberKnown);
  if (c.numberKnown) {
    EXPECT_EQ(number.DeviceType, c.number.DeviceType);
    EXPECT_EQ(number.DeviceNumber, c.number.DeviceNumber);
    EXPECT_EQ(number.PartitionNumber, c.number.PartitionNumber);
  }

  // Starts as the opposite of the expected value, so a call that reports success without writing
  // fails the check below.
  bool removable = !c.removable;
  EXPECT_EQ(io.GetRemovableMedia(5, &removable), c.removableKnown);
  if (c.removableKnown) {
    EXPECT_EQ(removable, c.removable);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SysfsDiskFacts, ::testing::ValuesIn(kFacts),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- open and close -------------------------------------------------------------------

TEST(LinuxDeviceIoOpen, MissingPathGivesInvalidHandleAndErrno) {
  // Built without seams, so the tests from here on go through the real system calls.
  LinuxDeviceIo io;
  int error = 0;
  EXPECT_EQ(io.Open("/nonexistent/cobaltix-device", &error), kInvalidHandle);
  EXPECT_EQ(error, ENOENT);
}

// Not for writing: closing a disk opened for writing makes udev probe the drive again.
TEST(LinuxDeviceIoOpen, OpensReadOnlyAndCloseOnExec) {
  test::TempDir dir;
  const std::string path = dir.Write("disk.img", "x");
  LinuxDeviceIo io;
  // Not zero, so the check below proves that a successful open resets it.
  int error = -1;
  const Handle h = io.Open(path, &error);
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_EQ(error, 0);
  const int flags = ::fcntl(h, F_GETFL);
  EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
  EXPECT_TRUE(flags & O_NONBLOCK);
  EXPECT_TRUE(::fcntl(h, F_GETFD) & FD_CLOEXEC);
  io.Close(h);
  // Asking for the flags of a closed descriptor fails, which proves that Close released it.
  EXPECT_EQ(::fcntl(h, F_GETFD), -1);
}

// With real system calls, fstat reports a regular file, so the transport is direct, and the file
// system refuses the SG_IO request, which surfaces as kPassThroughFailed.
TEST(LinuxDeviceIoOpen, RegularFileIsNeitherUsbNorAnswersCommands) {
  test::TempDir dir;
  const std::string path = dir.Write("disk.img", std::string(4096, '\0'));
  LinuxDeviceIo io;
  CAtaDevice device(io);
  Handle handle = kInvalidHandle;
  ASSERT_EQ(device.Open(path, &handle), status::kSuccess);
  EXPECT_EQ(device.Transport(), AtaTransport::kDirect);
  uint8_t identify[512] = {};
  EXPECT_EQ(device.Identify(identify), status::kPassThroughFailed);
  uint32_t media = 0;
  // The handle came from device.Open and is still held by the device, so the failure is about the
  // file type and not about a closed descriptor.
  EXPECT_FALSE(io.GetMediaType(handle, &media));
}

}  // namespace
}  // namespace cobaltix
