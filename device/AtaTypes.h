#pragma once
// Plain fixed-size records shared by the device layer, held and copied by value.
#include <cstdint>

#include "platform/DeviceTypes.h"

namespace cobaltix {

inline constexpr int kMaxPathChars = 261;  // 260 characters and the terminator
inline constexpr int kMaxFriendlyNameChars = 129;

// One USB mass-storage disk as the USB device list found it. Zero-filled, then filled;
// strings are UTF-8 and zero-terminated.
struct USBDEVICE_INFO {
  uint16_t Vid;
  uint16_t Pid;
  char FriendlyName[kMaxPathChars];
  char DevicePath[kMaxPathChars];
};

// One candidate drive.
struct DEVICE_INFO {
  USBDEVICE_INFO UsbInfo;
  uint32_t DriveMask;  // bit p-1 for partition p (p <= 31), bit 31 for a filesystem on the whole disk
  uint8_t IdentifyData[512];
  STORAGE_DEVICE_NUMBER StorageNumber;
  uint64_t DiskSeq;  // the kernel's sequence number of the disk at the scan; 0 unknown
};

}  // namespace cobaltix
