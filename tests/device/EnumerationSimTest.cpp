// The enumeration and the volume lock on the simulated drive layer: the same engine calls
// the wizard and the command line make, against simulated USB disks behind a SAT bridge.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/StatusCodes.h"
#include "device/CAtaDevice.h"
#include "device/CVolumeLock.h"
#include "device/DriveEnumeration.h"
#include "device/UsbDeviceList.h"
#include "platform/sim/SimPlatform.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

// Flipping one bit in each byte gives an id that differs from the supported one whatever that
// constant is.
constexpr uint16_t kOtherVendor = SUPPORTED_VENDOR_ID ^ 0x0101;

// One [DiskN] section; the defaults are a supported, fixed, SAT-speaking USB disk. (The
// first of two equal keys counts, so what `extra` gives must not be among the defaults.)
std::string DiskSection(int n, const std::string& path, const std::string& extra = "",
                        uint16_t vendor = SUPPORTED_VENDOR_ID) {
  // A 16-bit id prints as exactly four hex digits, so the buffer has room to spare for the
  // terminating zero.
  char vid[8];
  std::snprintf(vid, sizeof vid, "%04X", vendor);
  return "[Disk" + std::to_string(n) + "]\nVid=" + vid + "\nPid=2001\nFriendlyName=VALDREN Orlet USB Device\n" +
         "DevicePath=" + path + "\nModel=VALDREN ORLET-2T\nRevision=0102\n" + extra + "\n";
}

// "path:mask" for every candidate.
std::vector<std::string> Candidates(const std::vector<DEVICE_INFO>& list) {
  std::vector<std::string> out;
  for (const DEVICE_INFO& info : list) {
    char mask[16];
    // Printed in hex without leading zeros, so partitions 1 and 5, bits 0 and 4, read as "11" and
    // a disk without volumes as "0".
    std::snprintf(mask, sizeof mask, "%X", info.DriveMask);
    out.push_back(std::string(info.UsbInfo.DevicePath) + ":" + mask);
  }
  return out;
}

class EnumerationOnSimulation : public ::testing::Test {
 protected:
  // Takes the platform by reference so that a test can go on to inspect the same machine, its
  // command log, mounts and handles, after the enumeration.
  std::vector<DEVICE_INFO> Enumerate(SimPlatform& platform) {
    VolumeTable table;
    std::vector<DEVICE_INFO> list;
    // Finding no candidate is still a successful enumeration: the rows with an empty list must
    // return 1 as well.
    EXPECT_EQ(EnumDevices(platform, table, list), 1);
    EXPECT_EQ(platform.Machine().OpenHandleCount(), 0u) << "nothing is held open afterwards";
    return list;
  }
  test::TempDir dir;
};

TEST_F(EnumerationOnSimulation, MachinesAndTheirCandidates) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> candidates;
  };
  // Each row describes a whole machine. The rows with no candidates each put one obstacle in the
  // way of the disk, and the last row gives the second disk two volumes to show that they do not
  // leak into the mask of the first.
  const Case cases[] = {
      {"two volumes on the supported disk",
       DiskSection(0, "/dev/sdb", "Volumes=sdb1,sdb2\nMounted=sdb1"),
       {"/dev/sdb:3"}},
      {"no volumes", DiskSection(0, "/dev/sdb"), {"/dev/sdb:0"}},
      {"a filesystem on the whole disk", DiskSection(0, "/dev/sdb", "Volumes=sdb\nMounted=sdb"), {"/dev/sdb:80000000"}},
      {"partitions 1 and 5", DiskSection(0, "/dev/sdb", "Volumes=sdb5,sdb1"), {"/dev/sdb:11"}},
      {"bridge without SAT", DiskSection(0, "/dev/sdb", "Sat=0"), {}},
      {"listed but cannot be opened", DiskSection(0, "/dev/sdb", "Present=0"), {}},
      {"supported vendor's card reader", DiskSection(0, "/dev/sdb", "Removable=1"), {}},
      {"directly attached disk", DiskSection(0, "/dev/sdb", "Bus=ata"), {}},
      {"another vendor", DiskSection(0, "/dev/sdb", "", kOtherVendor), {}},
      {"two supported disks",
       DiskSection(0, "/dev/sdc", "Volumes=sdc1") + DiskSection(1, "/dev/sdb"),
       {"/dev/sdc:1", "/dev/sdb:0"}},
      {"another disk's volumes do not count",
       DiskSection(0, "/dev/sdb", "Volumes=sdb1") + DiskSection(1, "/dev/sdc", "Volumes=sdc1,sdc2", kOtherVendor),
       {"/dev/sdb:1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is written anew and a new platform built for each row, so no state is carried from
    // one machine to the next.
    SimPlatform platform(dir.Write("machine.ini", c.file));
    EXPECT_EQ(Candidates(Enumerate(platform)), c.candidates);
  }
}

TEST_F(EnumerationOnSimulation, CandidateKeepsItsIdentifyDataAndOnlyItReceivesCommands) {
  // The candidate sits between two disks that must be passed over, one from another vendor and one
  // with removable media, so neither stopping early nor taking the first disk would give the right
  // result.
  SimPlatform platform(dir.Write("machine.ini", DiskSection(0, "/dev/sdc", "Volumes=sdc1", kOtherVendor) +
                                                    DiskSection(1, "/dev/sdb", "Volumes=sdb1,sdb2") +
                                                    DiskSection(2, "/dev/sdd", "Removable=1")));
  std::vector<DEVICE_INFO> list = Enumerate(platform);
  ASSERT_EQ(list.size(), 1u);
  // One more than the field length leaves room for the terminating zero that EXPECT_STREQ needs.
  char model[kIdentifyModelLength + 1], revision[kIdentifyRevisionLength + 1];
  GetAtaString(list[0].IdentifyData, kIdentifyModelOffset, kIdentifyModelLength, model, sizeof model);
  GetAtaString(list[0].IdentifyData, kIdentifyRevisionOffset, kIdentifyRevisionLength, revision, sizeof revision);
  EXPECT_STREQ(model, "VALDREN ORLET-2T");
  EXPECT_STREQ(revision, "0102");
  EXPECT_EQ(list[0].UsbInfo.Pid, 0x2001);
  // 8:16 is the number Linux gives sdb, major 8 with 16 minors for each disk.
  EXPECT_EQ(list[0].StorageNumber.DeviceType, 8u);
  EXPECT_EQ(list[0].StorageNumber.DeviceNumber, 16u);
  std::string name;
  GetDeviceDisplayName(list[0], name);
  EXPECT_EQ(name, "(sdb1,sdb2) VALDREN Orlet USB Device");

  const std::vector<SimCommandRecord> log = platform.CommandLog();
  // An empty log would let the loop below pass without checking anything.
  ASSERT_FALSE(log.empty());
  for (const SimCommandRecord& r : log) EXPECT_EQ(r.devicePath, "/dev/sdb") << "only the candidate is asked";
}

TEST_F(EnumerationOnSimulation, TwentySixDisksGiveTwentyFourCandidates) {
  std::string file;
  // Names run from sda to sdz. The limit keeps the first 24 in list order, so the last one left is
  // 'a' + 23, sdx, and sdy and sdz are dropped.
  for (int i = 0; i < 26; ++i) file += DiskSection(i, "/dev/sd" + std::string(1, static_cast<char>('a' + i)));
  SimPlatform platform(dir.Write("machine.ini", file));
  std::vector<DEVICE_INFO> list = Enumerate(platform);
  ASSERT_EQ(list.size(), kMaxUsbDisks);
  EXPECT_STREQ(list.back().UsbInfo.DevicePath, "/dev/sdx");
}

TEST_F(EnumerationOnSimulation, LockAndReleaseTheCandidatesVolumes) {
  SimPlatform platform(dir.Write("machine.ini", DiskSection(0, "/dev/sdb", "Volumes=sdb1,sdb2\nMounted=sdb1,sdb2")));
  std::vector<DEVICE_INFO> list = Enumerate(platform);
  ASSERT_EQ(list.size(), 1u);
  SimMachine& machine = platform.Machine();
  CVolumeLock lock(platform.Volumes(), platform.Clock());

  // The lock is given the disk's number and finds the volumes itself; asserted, since the state
  // checks and the release below mean nothing without it.
  ASSERT_EQ(lock.LockVolumes(list[0].StorageNumber), status::kSuccess);
  for (const char* v : {"sdb1", "sdb2"}) {
    // A locked volume has to be both unmounted and held: unmounting alone would leave it open to
    // being mounted again.
    EXPECT_FALSE(machine.IsMounted(v)) << v;
    EXPECT_TRUE(machine.IsHeldExclusively(v)) << v;
  }
  EXPECT_EQ(lock.ReleaseVolumes(), status::kSuccess);
  for (const char* v : {"sdb1", "sdb2"}) EXPECT_FALSE(machine.IsHeldExclusively(v)) << v;
  // One change notification for each released volume, in partition order, once the lock has been
  // given up.
  EXPECT_EQ(machine.ChangeNotifications(), (std::vector<std::string>{"sdb1", "sdb2"}));
}

// sdb1 could be locked and sdb2 could not. The failure must undo what was already taken, so
// neither volume is held and no handle remains open afterwards.
TEST_F(EnumerationOnSimulation, ABusyVolumeFailsTheLockAndNothingStaysHeld) {
  SimPlatform platform(
      dir.Write("machine.ini", DiskSection(0, "/dev/sdb", "Volumes=sdb1,sdb2\nMounted=sdb1\nBusyVolumes=sdb2")));
  std::vector<DEVICE_INFO> list = Enumerate(platform);
  ASSERT_EQ(list.size(), 1u);
  CVolumeLock lock(platform.Volumes(), platform.Clock());
  EXPECT_EQ(lock.LockVolumes(list[0].StorageNumber), status::kVolumeLockFailed);
  for (const char* v : {"sdb1", "sdb2"}) EXPECT_FALSE(platform.Machine().IsHeldExclusively(v)) << v;
  // sdb2 counts as mounted although only sdb1 is listed under Mounted: in the simulation a busy
  // volume is a mounted one, and the failed lock leaves it so.
  EXPECT_TRUE(platform.Machine().IsMounted("sdb2"));
  EXPECT_EQ(platform.Machine().OpenHandleCount(), 0u);
}

}  // namespace
}  // namespace cobaltix
