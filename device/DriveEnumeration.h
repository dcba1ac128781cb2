#pragma once
// Drive enumeration: candidates are fixed-media USB disks of the supported vendor that
// answer IDENTIFY DEVICE, each with the volumes that live on it.
#include <string>
#include <vector>

#include "device/AtaTypes.h"
#include "platform/Platform.h"
#include "BuildInfo.h"

namespace cobaltix {

inline constexpr uint16_t SUPPORTED_VENDOR_ID = COBALTIX_SUPPORTED_VENDOR_ID;

using VolumeTable = std::vector<VolumeRecord>;

int BuildVolumeTable(IVolumes& volumes, VolumeTable& table);
int EnumDevices(Platform& platform, VolumeTable& table, std::vector<_DEVICE_INFO>& list);
// "(sdb1,sdb2) friendly name", or the friendly name alone without volumes.
int GetDeviceDisplayName(const _DEVICE_INFO& info, std::string& text);
// The kernel names of the volumes in a DriveMask of the disk named by devicePath.
std::vector<std::string> VolumeNamesOfMask(const std::string& devicePath, uint32_t driveMask);

}  // namespace cobaltix
