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

// Why a disk of the USB device list was or was not offered, for a front end that explains.
struct DiskVerdict {
  USBDEVICE_INFO usb{};
  bool offered = false;
  int status = 0;      // status code of the step that decided, 0 when none did
  std::string reason;  // empty when offered
};

inline constexpr char kReasonOtherVendor[] = "its USB vendor is not the supported one";
inline constexpr char kReasonBeyondLimit[] = "more USB disks than the scan looks at";
inline constexpr char kReasonOpenFailed[] = "the disk could not be opened";
inline constexpr char kReasonNotFixed[] = "its media are removable or its size is unknown";
inline constexpr char kReasonNoDeviceNumber[] = "its device number is unknown";
inline constexpr char kReasonIdentifyFailed[] = "IDENTIFY DEVICE failed";
inline constexpr char kReasonBridgeRefused[] = "the USB bridge does not pass ATA commands through";

int BuildVolumeTable(IVolumes& volumes, VolumeTable& table);
int EnumDevices(Platform& platform, VolumeTable& table, std::vector<DEVICE_INFO>& list);
// The same walk, also telling for every USB disk why it was or was not offered. vendorId
// names the supported vendor (a test on an emulated bridge names that bridge's).
int EnumDevices(Platform& platform, VolumeTable& table, std::vector<DEVICE_INFO>& list,
                std::vector<DiskVerdict>* verdicts, uint16_t vendorId = SUPPORTED_VENDOR_ID);
// "(sdb1,sdb2,sdb40) friendly name" from the drive's Volumes, or the friendly name alone
// without volumes.
int GetDeviceDisplayName(const DEVICE_INFO& info, std::string& text);
// The DriveMask bit of a volume's partition number (0 = the whole disk); -1 when it has none.
int DriveMaskBitOfPartition(uint32_t partition);
// The DriveMask of the disk `disk`: every volume of the table on that disk (major and minor
// compared, not the partition) whose name is still in `present`.
uint32_t DriveMaskOf(const VolumeTable& table, const std::vector<VolumeRecord>& present,
                     const STORAGE_DEVICE_NUMBER& disk);
// The kernel names of the same volumes, whatever their partition number, in the lock's order.
std::vector<std::string> VolumeNamesOfDisk(const VolumeTable& table, const std::vector<VolumeRecord>& present,
                                           const STORAGE_DEVICE_NUMBER& disk);

}  // namespace cobaltix
