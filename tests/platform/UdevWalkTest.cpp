// The USB device list and the enumeration on real libudev over a mocked sysfs (umockdev).
// Runs under umockdev-wrapper; started without it every test skips.
#include <gtest/gtest.h>
#include <umockdev.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "device/DriveEnumeration.h"
#include "device/UsbDeviceList.h"
#include "platform/SystemClock.h"
#include "platform/linux/CUdevApi.h"
#include "platform/linux/LinuxDeviceDatabase.h"
#include "platform/linux/LinuxVolumes.h"
#include "tests/platform/SysfsDeviceIo.h"
#include "tests/support/CiSkip.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

// Passed as the limit to ListUsbDisks when a test wants the whole list, not one cut at
// kMaxUsbDisks.
constexpr size_t kAll = std::numeric_limits<size_t>::max();

// Turns text into the hex form that H: lines of a .umockdev record take, so "AB" becomes "4142"
// and trailing blanks survive. The loop variable is unsigned so that a byte from 0x80 up prints as
// two digits and is not sign-extended past the three-byte buffer.
std::string Hex(const std::string& text) {
  std::string out;
  char byte[3];
  for (unsigned char c : text) {
    std::snprintf(byte, sizeof byte, "%02X", c);
    out += byte;
  }
  return out;
}

// One USB disk below its SCSI device, USB interface and USB device, as a .umockdev record.
struct MockDisk {
  std::string port;  // USB port, e.g. 2-1: decides the syspath and so the walk order
  std::string name;  // sdb
  // Second half of the dev attribute. SCSI disks have their minors 16 apart, so sdb is 16 and sdc
  // is 32.
  int minor = 0;
  // Blank-padded to 8 characters, and the model to 16, as a SCSI INQUIRY answer delivers them. The
  // expected friendly names show the padding removed.
  std::string vendor = "VALDREN ";
  std::string model = "Portable Drive  ";
  std::string driver = "usb-storage";
  std::string idVendor = "3a7c";
  std::string idProduct = "1001";  // empty: attribute missing
  int removable = 0;

  // Each path built here is a prefix of the one below it, which is what lets a walk from the block
  // device reach its SCSI, interface and USB parents. A blank line ends each device's block; a
  // missing one would merge two devices.
  std::string Record(int host) const {
    const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb2/" + port;
    const std::string ifc = usb + "/" + port + ":1.0";
    const std::string scsi = ifc + "/host" + std::to_string(host) + "/target" + std::to_string(host) + ":0:0/" +
                             std::to_string(host) + ":0:0:0";
    std::string r;
    // The dev and removable attributes are the ones SysfsDeviceIo reads back for the device number
    // and the removable flag.
    r += "P: " + scsi + "/block/" + name + "\nN: " + name + "\nE: DEVNAME=" + name +
         "\nE: DEVTYPE=disk\nE: SUBSYSTEM=block\nA: dev=8:" + std::to_string(minor) +
         "\nA: removable=" + std::to_string(removable) + "\nL: device=../../../" + std::to_string(host) + ":0:0:0\n\n";
    r += "P: " + scsi + "\nE: DEVTYPE=scsi_device\nE: SUBSYSTEM=scsi\nH: vendor=" + Hex(vendor) +
         "\nH: model=" + Hex(model) + "\n\n";
    // The driver is known by the last component of this link, so changing the field is enough to
    // bind the interface to another driver.
    r += "P: " + ifc + "\nE: DEVTYPE=usb_interface\nE: SUBSYSTEM=usb\nL: driver=../../../../../bus/usb/drivers/" +
         driver + "\n\n";
    r += "P: " + usb + "\nE: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\nA: idVendor=" + idVendor + "\n";
    // Leaves the line out altogether, so the attribute does not exist, which is a different case
    // from an attribute with an empty value.
    if (!idProduct.empty()) r += "A: idProduct=" + idProduct + "\n";
    return r;
  }
};

// Gives each test its own testbed, its own loaded libudev table and its own I/O layer, so mocked
// devices and the count in m_io.opens start from nothing every time.
class UdevWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    // The check looks at /sys through the preload, so it only answers once a testbed exists.
    m_testbed = umockdev_testbed_new();
    ASSERT_NE(m_testbed, nullptr);
    if (!umockdev_in_mock_environment())
      COBALTIX_SKIP_OUTSIDE_CI("the umockdev preload is not active: run this test under umockdev-wrapper");
    const LibraryResult loaded = m_api.Load();
    ASSERT_EQ(loaded, status::kSuccess) << loaded;
  }
  // GoogleTest calls this even when SetUp failed or skipped, hence the null check.
  void TearDown() override {
    if (m_testbed != nullptr) g_object_unref(m_testbed);
  }

  // A failed ASSERT leaves just this helper, not the calling test, and it compiles only because
  // the helper returns void. The same holds for AddDisks.
  void LoadFile(const std::string& name) {
    GError* error = nullptr;
    std::string path = std::string(COBALTIX_TEST_DATA_DIR) + "/udev/" + name;
    ASSERT_TRUE(umockdev_testbed_add_from_file(m_testbed, path.c_str(), &error)) << (error ? error->message : path);
  }
  // Numbers the SCSI hosts from 10 upwards, so the first disk sits at 10:0:0:0 and no two disks
  // share an address.
  void AddDisks(const std::vector<MockDisk>& disks) {
    for (size_t i = 0; i < disks.size(); ++i) {
      GError* error = nullptr;
      std::string record = disks[i].Record(static_cast<int>(10 + i));
      ASSERT_TRUE(umockdev_testbed_add_from_string(m_testbed, record.c_str(), &error))
          << (error ? error->message : record);
    }
  }
  // Runs the full path under test: the database walks the mocked sysfs, then EnumUsbDevices
  // questions the disks through m_io, which counts the opens.
  std::vector<USBDEVICE_INFO> UsbList() {
    LinuxDeviceDatabase database(m_api);
    std::vector<USBDEVICE_INFO> list;
    EnumUsbDevices(database, m_io, list);
    return list;
  }
  static std::vector<std::string> Paths(const std::vector<USBDEVICE_INFO>& list) {
    std::vector<std::string> paths;
    for (const auto& info : list) paths.emplace_back(info.DevicePath);
    return paths;
  }

  UMockdevTestbed* m_testbed = nullptr;
  CUdevApi m_api;
  test::SysfsDeviceIo m_io;
};

// The hand-written machine: a SATA disk, and on USB another vendor's disk (uas, port 2-1),
// the supported disk with two partitions (2-2), a card reader (2-3), a supported disk
// without partitions (2-4) and a disk below an interface bound to another driver (2-5).
TEST_F(UdevWalk, ListsUsbMassStorageDisksInSyspathOrder) {
  LoadFile("usb-machine.umockdev");
  LinuxDeviceDatabase database(m_api);
  std::vector<UsbDiskRecord> disks = database.ListUsbDisks(kAll);

  struct Expected {
    const char* path;
    uint16_t vid, pid;
    const char* name;
  };
  // sdc stands before sdb because port 2-1 sorts before 2-2; device names play no part in the
  // order. The SATA disk and the disk on port 2-5 must be absent.
  const Expected expected[] = {
      {"/dev/sdc", 0x0781, 0x5581, "SanDisk Extreme 55AE USB Device"},
      {"/dev/sdb", 0x3A7C, 0x1001, "VALDREN Portable Drive USB Device"},
      {"/dev/sdd", 0x058F, 0x6366, "Generic Card Reader USB Device"},
      {"/dev/sde", 0x3A7C, 0x1002, "VALDREN Desk Drive USB Device"},
  };
  // Fatal on purpose: the loop below indexes expected by the position in disks.
  ASSERT_EQ(disks.size(), std::size(expected));
  for (size_t i = 0; i < disks.size(); ++i) {
    SCOPED_TRACE(expected[i].path);
    EXPECT_EQ(disks[i].devicePath, expected[i].path);
    EXPECT_EQ(disks[i].vid, expected[i].vid);
    EXPECT_EQ(disks[i].pid, expected[i].pid);
    EXPECT_EQ(disks[i].friendlyName, expected[i].name);
  }
  // Four disks match, so a limit of 2 has to cut the list.
  EXPECT_EQ(database.ListUsbDisks(2).size(), 2u);
}

// The database itself still reports the card reader sdd, as the test above shows; it is
// EnumUsbDevices that drops it after reading the removable flag through m_io.
TEST_F(UdevWalk, UsbDeviceListLeavesOutRemovableMedia) {
  LoadFile("usb-machine.umockdev");
  std::vector<USBDEVICE_INFO> list = UsbList();
  EXPECT_EQ(Paths(list), (std::vector<std::string>{"/dev/sdc", "/dev/sdb", "/dev/sde"}));
  EXPECT_EQ(m_io.opens, 4) << "the card reader is opened and asked, then left out";
}

TEST_F(UdevWalk, VolumesComeFromTheMockedSysfs) {
  LoadFile("usb-machine.umockdev");
  test::TempDir proc;
  // sdc carries a filesystem on the whole disk; sde has none mounted.
  proc.Write("self/mountinfo", "30 1 8:32 / /media/extreme rw,relatime shared:1 - exfat /dev/sdc rw\n");
  // The two roots are separate: /sys is answered by the mock, while the mount table comes from a
  // temporary folder that the test fills itself.
  LinuxVolumes volumes("/sys", proc.Path().string());
  std::vector<VolumeRecord> list = volumes.ListVolumes();

  std::vector<std::string> seen;
  for (const VolumeRecord& v : list) {
    seen.push_back(v.name + "=" + std::to_string(v.number.DeviceType) + ":" + std::to_string(v.number.DeviceNumber) +
                   "/" + std::to_string(v.number.PartitionNumber));
  }
  // A partition carries the number of its whole disk plus its own index: sdb2 is 8:16/2, not a
  // minor of its own. That is what lets a volume be matched to its disk. Partition 0 marks a
  // filesystem on the whole disk, as on sdc. The SATA volume sda1 is listed too, since volumes are
  // not limited to USB.
  EXPECT_EQ(seen, (std::vector<std::string>{"sda1=8:0/1", "sdb1=8:16/1", "sdb2=8:16/2", "sdc=8:32/0"}));
}

// A platform of the real Linux database and volumes over the mock, with the sysfs-backed I/O.
class MockedPlatform : public Platform {
 public:
  // Keeps a reference to the fixture's I/O layer, which therefore must outlive the platform; the
  // opens made through it land in the fixture's counter.
  MockedPlatform(CUdevApi& api, test::SysfsDeviceIo& io, const std::string& procRoot)
      : m_database(api), m_io(io), m_volumes("/sys", procRoot) {}
  IDeviceIo& Io() override { return m_io; }
  IDeviceDatabase& Database() override { return m_database; }
  IVolumes& Volumes() override { return m_volumes; }
  // Enumeration has no need of power control or a sleep inhibitor, so a call to either ends the
  // test process at once instead of passing unnoticed.
  IPower& Power() override { std::abort(); }
  ISleepInhibitor& SleepInhibitor() override { std::abort(); }
  IClock& Clock() override { return m_clock; }
  bool IsSimulated() const override { return false; }

 private:
  LinuxDeviceDatabase m_database;
  test::SysfsDeviceIo& m_io;
  LinuxVolumes m_volumes;
  SystemClock m_clock;
};

TEST_F(UdevWalk, EnumerationFindsSupportedDisksWithTheirVolumes) {
  // With another supported vendor, sdb and sde would not count as supported and the expectations
  // below would not apply.
  if (SUPPORTED_VENDOR_ID != 0x3A7C) GTEST_SKIP() << "the mocked machine carries vendor 3A7C";
  LoadFile("usb-machine.umockdev");
  test::TempDir proc;
  // With nothing mounted, sdb1 and sdb2 must still be found, because partitions are taken from
  // sysfs.
  proc.Write("self/mountinfo", "");
  MockedPlatform platform(m_api, m_io, proc.Path().string());
  VolumeTable table;
  std::vector<DEVICE_INFO> list;
  // The return value is not the number of disks: it is 1 here while the list holds two.
  EXPECT_EQ(EnumDevices(platform, table, list), 1);

  ASSERT_EQ(list.size(), 2u);
  std::string name;
  EXPECT_STREQ(list[0].UsbInfo.DevicePath, "/dev/sdb");
  // Bits 0 and 1, one for each of sdb1 and sdb2. The display name below is built with the same two
  // volumes in its brackets.
  EXPECT_EQ(list[0].DriveMask, 0x3u);
  EXPECT_EQ(list[0].StorageNumber.DeviceType, 8u);
  EXPECT_EQ(list[0].StorageNumber.DeviceNumber, 16u);
  GetDeviceDisplayName(list[0], name);
  EXPECT_EQ(name, "(sdb1,sdb2) VALDREN Portable Drive USB Device");

  EXPECT_STREQ(list[1].UsbInfo.DevicePath, "/dev/sde");
  // Without volumes the mask is zero, and the display name then drops the bracketed prefix
  // entirely.
  EXPECT_EQ(list[1].DriveMask, 0u);
  GetDeviceDisplayName(list[1], name);
  EXPECT_EQ(name, "VALDREN Desk Drive USB Device");
}

TEST_F(UdevWalk, ExaminesAtMost24Disks) {
  std::vector<MockDisk> disks;
  for (int i = 1; i <= 26; ++i) {
    MockDisk d;
    d.port = "2-" + std::to_string(i);
    // Runs from sda for i = 1 to sdz for i = 26, so 26 is the most disks this naming can give.
    d.name = "sd" + std::string(1, static_cast<char>('a' + i - 1));
    d.minor = 16 * i;
    disks.push_back(d);
  }
  AddDisks(disks);
  LinuxDeviceDatabase database(m_api);
  // All 26 are visible to the database, so the shorter list below is due to the cap and not to
  // records that failed to load.
  ASSERT_EQ(database.ListUsbDisks(kAll).size(), 26u);

  // Syspath order: port 2-1, 2-10, 2-11 ... 2-19, 2-2, 2-20 ...
  std::sort(disks.begin(), disks.end(), [](const MockDisk& a, const MockDisk& b) { return a.port < b.port; });
  std::vector<std::string> first24;
  // Ports compare as text, so 2-8 and 2-9 come last of the 26, and their disks sdh and sdi are the
  // two left out.
  for (size_t i = 0; i < kMaxUsbDisks; ++i) first24.push_back("/dev/" + disks[i].name);
  EXPECT_EQ(Paths(UsbList()), first24);
  // The count shows that the two disks beyond the cap are not even opened.
  EXPECT_EQ(m_io.opens, 24);
}

TEST_F(UdevWalk, FriendlyNameOf129CharactersFitsAnd130IsLeftEmpty) {
  // "VALDREN" (7) + blank + model + " USB Device" (11)
  MockDisk fits{.port = "2-1", .name = "sdb", .minor = 16};
  // 7 + 1 + 110 + 11 = 129 characters, the longest name that fits. The second disk's model has one
  // more M and reaches 130.
  fits.model = std::string(110, 'M');
  MockDisk tooLong{.port = "2-2", .name = "sdc", .minor = 32};
  tooLong.model = std::string(111, 'M');
  AddDisks({fits, tooLong});

  std::vector<USBDEVICE_INFO> list = UsbList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(std::string(list[0].FriendlyName).size(), 129u);
  EXPECT_EQ(std::string(list[0].FriendlyName), "VALDREN " + fits.model + " USB Device");
  // A name that is too long is not cut short; the field stays empty.
  EXPECT_STREQ(list[1].FriendlyName, "");
  EXPECT_STREQ(list[1].DevicePath, "/dev/sdc") << "the disk stays in the list without its name";
}

TEST_F(UdevWalk, GarbageInSysfsAttributes) {
  struct Case {
    const char* idVendor;
    const char* idProduct;
    const char* vendor;
    const char* model;
    uint16_t vid, pid;
    const char* name;
  };
  // An id must be plain hex digits, in either case, that fit 16 bits: "zz12", "12345", "-1" and
  // "0x12" each give 0 without disturbing the other id. A blank vendor or model drops out of the
  // name together with its separating blank, so "  AB  " with a blank model gives "AB USB Device".
  const Case cases[] = {
      {"zz12", "3c4d", "VALDREN ", "Drive           ", 0, 0x3C4D, "VALDREN Drive USB Device"},
      {"1a2b", "12345", "VALDREN ", "Drive           ", 0x1A2B, 0, "VALDREN Drive USB Device"},
      {"1a2b", "", "VALDREN ", "Drive           ", 0x1A2B, 0, "VALDREN Drive USB Device"},  // no idProduct
      {"-1", "0x12", "        ", "Drive           ", 0, 0, "Drive USB Device"},
      {"1A2B", "3C4D", "  AB  ", "                ", 0x1A2B, 0x3C4D, "AB USB Device"},
  };
  std::vector<MockDisk> disks;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Five ports with one digit each, so the walk order equals the order of the cases and both can
    // share an index.
    MockDisk d{.port = "2-" + std::to_string(i + 1),
               .name = "sd" + std::string(1, char('b' + i)),
               .minor = 16 * static_cast<int>(i + 1)};
    d.idVendor = cases[i].idVendor;
    d.idProduct = cases[i].idProduct;
    d.vendor = cases[i].vendor;
    d.model = cases[i].model;
    disks.push_back(d);
  }
  AddDisks(disks);
  LinuxDeviceDatabase database(m_api);
  std::vector<UsbDiskRecord> list = database.ListUsbDisks(kAll);
  // An unreadable id does not remove the disk from the list.
  ASSERT_EQ(list.size(), std::size(cases));
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(list[i].devicePath);
    EXPECT_EQ(list[i].vid, cases[i].vid);
    EXPECT_EQ(list[i].pid, cases[i].pid);
    EXPECT_EQ(list[i].friendlyName, cases[i].name);
  }
}

// Without the library the list is empty and nothing fails, but the database can say why;
// needs no mock.
TEST(UdevApi, MissingLibraryOrFunctionGivesAnEmptyTableAndSaysWhy) {
  struct Case {
    const char* library;
    LibraryStatus expected;
    const char* detail;
  };
  // libc.so.6 stands for a library that does load but lacks the udev functions. The detail ends in
  // a reason that varies, so just its beginning is compared.
  const Case cases[] = {
      {"libudev-missing.so.1", status::kLibraryMissing, "libudev-missing.so.1 cannot be loaded: "},
      {"libc.so.6", status::kFunctionMissing, "libc.so.6 has no function udev_new: "},
  };
  CUdevApi api;
  // Created before any Load, and it follows the state of api from then on, so one database serves
  // every case.
  LinuxDeviceDatabase database(api);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    const LibraryResult loaded = api.Load(c.library);
    EXPECT_EQ(loaded, c.expected);
    EXPECT_EQ(loaded.detail().rfind(c.detail, 0), 0u) << loaded;
    EXPECT_FALSE(api.IsLoaded());
    // With nothing loaded the wrappers return their failure values instead of calling through an
    // empty entry.
    EXPECT_EQ(api.New(), nullptr);
    EXPECT_EQ(api.MonitorGetFd(nullptr), -1);
    EXPECT_TRUE(database.ListUsbDisks(kAll).empty());
    EXPECT_EQ(database.Availability(), c.expected);
    EXPECT_EQ(database.Availability().detail(), loaded.detail());
  }
  // Two failed loads must not spoil the table for a later good one. This step needs libudev on the
  // machine.
  EXPECT_EQ(api.Load(), status::kSuccess);
  EXPECT_TRUE(api.IsLoaded());
  EXPECT_EQ(database.Availability(), status::kSuccess);
  // Unload returns both the wrappers and the database to the state before the first Load.
  api.Unload();
  EXPECT_EQ(api.New(), nullptr);
  EXPECT_TRUE(database.Availability().Failed());
}

}  // namespace
}  // namespace cobaltix
