#pragma once
// Records shared by the device layer, held and copied by value.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/DeviceTypes.h"

namespace cobaltix {

inline constexpr int kMaxPathChars = 261;  // 260 characters and the terminator
inline constexpr int kMaxFriendlyNameChars = 129;

// One USB mass-storage disk as the USB device list found it. Zero-filled, then filled;
// strings are UTF-8 and zero-terminated.
struct USBDEVICE_INFO {
  uint16_t Vid = 0;
  uint16_t Pid = 0;
  char FriendlyName[kMaxPathChars] = {};
  char DevicePath[kMaxPathChars] = {};
};

// One candidate drive; every field starts zeroed (empty), so a declared record is never
// half-filled with what was on the stack.
struct DEVICE_INFO {
  USBDEVICE_INFO UsbInfo;
  uint32_t DriveMask = 0;  // bit p-1 for partition p (p <= 31), bit 31 for a filesystem on the whole disk
  uint8_t IdentifyData[512] = {};
  STORAGE_DEVICE_NUMBER StorageNumber;
  uint64_t DiskSeq = 0;  // the kernel's sequence number of the disk at the scan; 0 unknown
  // Kernel names of the disk's volumes at the scan, in the order the lock takes them: every
  // partition whatever its number (the DriveMask cannot name those above 31), then the whole
  // disk when a filesystem on it is mounted. What the user is shown before the lock.
  std::vector<std::string> Volumes;
};

}  // namespace cobaltix
