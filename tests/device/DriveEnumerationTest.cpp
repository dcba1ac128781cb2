// Volume matching, volume names and display names of the drive enumeration.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/DriveEnumeration.h"

namespace cobaltix {
namespace {

// The three numbers fill a STORAGE_DEVICE_NUMBER in order: major, minor of the whole disk, and
// partition, where 0 stands for the disk itself.
VolumeRecord Volume(const std::string& name, uint32_t major, uint32_t minor, uint32_t partition) {
  return {name, {major, minor, partition}};
}

TEST(DriveEnumeration, DriveMaskCollectsTheVolumesOfOneDisk) {
  // Partitions 1, 2, 5 and 31 of this disk set bits 0, 1, 4 and 30: 1h + 2h + 10h + 40000000h =
  // 40000013h. sdb32 matches the disk too but adds nothing.
  const STORAGE_DEVICE_NUMBER sdb{8, 16, 0};
  const VolumeTable table = {
      Volume("sda1", 8, 0, 1), Volume("sdb1", 8, 16, 1),   Volume("sdb2", 8, 16, 2),   Volume("sdb5", 8, 16, 5),
      Volume("sdc", 8, 32, 0), Volume("sdb31", 8, 16, 31), Volume("sdb32", 8, 16, 32),
  };
  // `present` is separate from the table because a volume counts only when it is in both.
  struct Case {
    const char* name;
    std::vector<VolumeRecord> present;
    STORAGE_DEVICE_NUMBER disk;
    uint32_t mask;
  };
  const Case cases[] = {
      {"partitions p -> bit p-1; 32 and above have no bit", table, sdb, 0x40000013u},
      {"a volume gone since the table was built", {Volume("sdb2", 8, 16, 2)}, sdb, 0x2u},
      {"a filesystem on the whole disk -> bit 31", table, {8, 32, 0}, 0x80000000u},
      {"the partition number of the disk query is not compared", table, {8, 16, 3}, 0x40000013u},
      {"another disk", table, {8, 48, 0}, 0u},
      {"same minor, other major", table, {259, 16, 0}, 0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DriveMaskOf(table, c.present, c.disk), c.mask);
  }
}

// Every volume of the disk, whatever its partition number, in the lock's order; other
// disks and volumes gone since the table was read are left out.
TEST(DriveEnumeration, VolumeNamesOfDiskAreThoseTheLockTakes) {
  // The table is in text order, with sdb10 before sdb2. The result must be in numeric partition
  // order, with partition 0, the whole disk, moved to the end.
  const STORAGE_DEVICE_NUMBER disk{8, 16, 0};
  const VolumeTable table = {
      {"sdb", {8, 16, 0}},    {"sdb10", {8, 16, 10}}, {"sdb2", {8, 16, 2}},
      {"sdb40", {8, 16, 40}}, {"sdb9", {8, 16, 9}},   {"sdc1", {8, 32, 1}},
  };
  std::vector<VolumeRecord> present = table;
  present.erase(present.begin() + 4);  // sdb9 has gone
  EXPECT_EQ(VolumeNamesOfDisk(table, present, disk), (std::vector<std::string>{"sdb2", "sdb10", "sdb40", "sdb"}));
  // Partition 2 gives bit 1, partition 10 bit 9 and the whole disk bit 31: 2h + 200h + 80000000h.
  // The names still include sdb40, so the mask alone does not tell which volumes a lock covers.
  EXPECT_EQ(DriveMaskOf(table, present, disk), 0x80000202u) << "partition 40 has no bit";
  EXPECT_TRUE(VolumeNamesOfDisk(table, present, {8, 48, 0}).empty());
}

TEST(DriveEnumeration, DisplayNameListsTheVolumesBeforeTheFriendlyName) {
  DEVICE_INFO info{};
  std::strcpy(info.UsbInfo.DevicePath, "/dev/sdb");
  std::strcpy(info.UsbInfo.FriendlyName, "VALDREN Portable Drive USB Device");
  std::string text;

  info.Volumes = {"sdb1", "sdb2", "sdb40"};
  EXPECT_EQ(GetDeviceDisplayName(info, text), 1);
  EXPECT_EQ(text, "(sdb1,sdb2,sdb40) VALDREN Portable Drive USB Device");

  // With no volumes the parentheses go as well, and the friendly name stands alone.
  info.Volumes.clear();
  GetDeviceDisplayName(info, text);
  EXPECT_EQ(text, "VALDREN Portable Drive USB Device");

  // 31 partitions and a long name pass 260 characters: cut there.
  std::memset(info.UsbInfo.FriendlyName, 'n', kMaxFriendlyNameChars);
  std::strcpy(info.UsbInfo.DevicePath, "/dev/nvme0n1");
  info.Volumes.clear();
  // The 40 names take 9 * 9 + 31 * 10 = 391 characters even without commas, so the cut falls
  // inside the list and the friendly name is never reached.
  for (int p = 1; p <= 40; ++p) info.Volumes.push_back("nvme0n1p" + std::to_string(p));
  GetDeviceDisplayName(info, text);
  EXPECT_EQ(text.size(), kMaxDisplayNameChars);
  EXPECT_EQ(text.rfind("(nvme0n1p1,nvme0n1p2,", 0), 0u);
}

}  // namespace
}  // namespace cobaltix
