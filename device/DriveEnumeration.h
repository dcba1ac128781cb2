#pragma once
// Drive enumeration: candidates are fixed-media USB disks of the supported vendor that
// answer IDENTIFY DEVICE, each with the volumes that live on it.
#include <string>
#include <vector>

#include "BuildInfo.h"
#include "device/AtaTypes.h"
#include "platform/Platform.h"

namespace cobaltix {

inline constexpr uint16_t SUPPORTED_VENDOR_ID = COBALTIX_SUPPORTED_VENDOR_ID;
inline constexpr size_t kMaxEnumeratedEntries = 50;
// DriveMask bit of a filesystem on the whole disk; partition p takes bit p - 1.
inline constexpr int kWholeDiskBit = 31;
inline constexpr uint32_t kMaxMaskPartition = 31;
inline constexpr size_t kMaxDisplayNameChars = kMaxPathChars - 1;

using VolumeTable = std::vector<VolumeRecord>;

int BuildVolumeTable(IVolumes& volumes, VolumeTable& table);
int EnumDevices(Platform& platform, VolumeTable& table, std::vector<DEVICE_INFO>& list);
// "(sdb1,sdb2) friendly name", or the friendly name alone without volumes.
int GetDeviceDisplayName(const DEVICE_INFO& info, std::string& text);
// The kernel names of the volumes in a DriveMask of the disk named by devicePath.
std::vector<std::string> VolumeNamesOfMask(const std::string& devicePath, uint32_t driveMask);

// The kernel name of one DriveMask bit of the disk at devicePath: sdb + bit 0 -> sdb1,
// nvme0n1 + bit 1 -> nvme0n1p2, bit 31 -> sdb itself.
std::string VolumeNameOfBit(const std::string& devicePath, int bit);
// The DriveMask bit of a volume's partition number (0 = the whole disk); -1 when it has none.
int DriveMaskBitOfPartition(uint32_t partition);
// The DriveMask of the disk `disk`: every volume of the table on that disk (major and minor
// compared, not the partition) whose name is still in `present`.
uint32_t DriveMaskOf(const VolumeTable& table, const std::vector<VolumeRecord>& present,
                     const STORAGE_DEVICE_NUMBER& disk);

}  // namespace cobaltix
