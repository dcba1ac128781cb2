// Volume matching, volume names and display names of the drive enumeration.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/DriveEnumeration.h"

namespace cobaltix {
namespace {

VolumeRecord Volume(const std::string& name, uint32_t major, uint32_t minor, uint32_t partition) {
  return {name, {major, minor, partition}};
}

TEST(DriveEnumeration, DriveMaskCollectsTheVolumesOfOneDisk) {
  const STORAGE_DEVICE_NUMBER sdb{8, 16, 0};
  const VolumeTable table = {
      Volume("sda1", 8, 0, 1), Volume("sdb1", 8, 16, 1),   Volume("sdb2", 8, 16, 2),   Volume("sdb5", 8, 16, 5),
      Volume("sdc", 8, 32, 0), Volume("sdb31", 8, 16, 31), Volume("sdb32", 8, 16, 32),
  };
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

TEST(DriveEnumeration, VolumeNamesFollowTheKernelsNaming) {
  struct Case {
    const char* disk;
    int bit;
    const char* name;
  };
  const Case cases[] = {
      {"/dev/sdb", 0, "sdb1"},          {"/dev/sdb", 30, "sdb31"},        {"/dev/sdb", kWholeDiskBit, "sdb"},
      {"/dev/nvme0n1", 1, "nvme0n1p2"}, {"/dev/mmcblk0", 0, "mmcblk0p1"}, {"/dev/loop7", 2, "loop7p3"},
  };
  for (const Case& c : cases) EXPECT_EQ(VolumeNameOfBit(c.disk, c.bit), c.name) << c.disk << " bit " << c.bit;
  EXPECT_EQ(VolumeNamesOfMask("/dev/sdb", 0x80000006u), (std::vector<std::string>{"sdb2", "sdb3", "sdb"}));
  EXPECT_TRUE(VolumeNamesOfMask("/dev/sdb", 0).empty());
}

TEST(DriveEnumeration, DisplayNameListsTheVolumesBeforeTheFriendlyName) {
  DEVICE_INFO info;
  std::memset(&info, 0, sizeof info);
  std::strcpy(info.UsbInfo.DevicePath, "/dev/sdb");
  std::strcpy(info.UsbInfo.FriendlyName, "VALDREN Portable Drive USB Device");
  std::string text;

  info.DriveMask = 0x3;
  EXPECT_EQ(GetDeviceDisplayName(info, text), 1);
  EXPECT_EQ(text, "(sdb1,sdb2) VALDREN Portable Drive USB Device");

  info.DriveMask = 0;
  GetDeviceDisplayName(info, text);
  EXPECT_EQ(text, "VALDREN Portable Drive USB Device");

  // 31 partitions and a long name pass 260 characters: cut there.
  std::memset(info.UsbInfo.FriendlyName, 'n', kMaxFriendlyNameChars);
  std::strcpy(info.UsbInfo.DevicePath, "/dev/nvme0n1");
  info.DriveMask = 0xFFFFFFFFu;
  GetDeviceDisplayName(info, text);
  EXPECT_EQ(text.size(), kMaxDisplayNameChars);
  EXPECT_EQ(text.rfind("(nvme0n1p1,nvme0n1p2,", 0), 0u);
}

}  // namespace
}  // namespace cobaltix
