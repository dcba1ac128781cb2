#pragma once
// Plain fixed-size records shared by the device layer, held and copied by value.
#include <cstdint>

#include "platform/DeviceTypes.h"

namespace cobaltix {

// Data direction of an ATA command record.
inline constexpr uint32_t kDirNone = 0;
inline constexpr uint32_t kDirToDevice = 1;
inline constexpr uint32_t kDirFromDevice = 2;

// One ATA command for both transports. Packed: each field follows the previous one.
#pragma pack(push, 1)
struct ATA_COMMAND {
  uint8_t TaskFile[8];      // 0 Features, 1 Count, 2 LBA Low, 3 LBA Mid, 4 LBA High, 5 Device, 6 Command
  uint8_t PrevTaskFile[8];  // high-order bytes of a 48-bit command (direct path)
  uint8_t OutTaskFile[8];   // returned on the direct path: 0 Error ... 6 Status
  uint32_t TimeOut;         // seconds
  uint32_t Direction;       // kDirNone / kDirToDevice / kDirFromDevice
  uint32_t DataLength;      // bytes; SAT data-in: replaced by the returned count when nonzero
  uint8_t DrdyRequired;
  uint8_t UseDma;
  uint8_t NoMultiple;
  uint8_t Command48;
  uint8_t SatByte1;        // OR-ed into byte 1 of the SAT block (EXTEND)
  uint8_t SatByte2;        // byte 2 of the SAT block, unchanged
  uint8_t SatTaskFile[8];  // SAT registers; after a status read-back the returned ones
  uint8_t SatExtTaskFile[8];
  uint8_t* Data;  // caller's buffer, at least DataLength bytes
};
#pragma pack(pop)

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
