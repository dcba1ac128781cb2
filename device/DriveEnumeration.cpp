/*
 * Walks the USB disks and fills a list with the drives that can be offered, together with the
 * volumes found on each one. EnumDevices takes one volume table at the start, then puts each disk
 * through cheap checks first (scan limit, vendor) and through opening, media type, device number
 * and IDENTIFY after that. The first check that fails settles the disk. Volumes are matched by
 * device type and number between that table and a fresh listing, and the result feeds both the
 * DriveMask and the names that GetDeviceDisplayName later prints.
 */
#include "device/DriveEnumeration.h"

#include <cstring>

#include "common/StatusCodes.h"
#include "device/CAtaDevice.h"
#include "device/CVolumeLock.h"
#include "device/UsbDeviceList.h"

namespace cobaltix {

int BuildVolumeTable(IVolumes& volumes, VolumeTable& table) {
  table = volumes.ListVolumes();
  return 1;
}

// Partition 1 takes bit 0 and partition 31 takes bit 30, which leaves bit 31 free for the whole
// disk. Partition 32 and above get -1.
int DriveMaskBitOfPartition(uint32_t partition) {
  if (partition == 0) return kWholeDiskBit;
  if (partition <= kMaxMaskPartition) return static_cast<int>(partition - 1);
  return -1;
}

std::vector<VolumeRecord> VolumesOfDiskIn(const VolumeTable& table, const std::vector<VolumeRecord>& present,
                                          const STORAGE_DEVICE_NUMBER& disk) {
  std::vector<VolumeRecord> volumes;
  for (const VolumeRecord& volume : table) {
    if (volume.number.DeviceType != disk.DeviceType || volume.number.DeviceNumber != disk.DeviceNumber) continue;
    // Only volumes that are still there: the table may be older than the disk's state.
    bool stillPresent = false;
    // Matching is by name, and the record that is kept comes from the table, so a volume that
    // appears only in `present` is not added.
    for (const VolumeRecord& now : present) stillPresent = stillPresent || now.name == volume.name;
    if (stillPresent) volumes.push_back(volume);
  }
  return volumes;
}

uint32_t DriveMaskOf(const VolumeTable& table, const std::vector<VolumeRecord>& present,
                     const STORAGE_DEVICE_NUMBER& disk) {
  uint32_t mask = 0;
  for (const VolumeRecord& volume : VolumesOfDiskIn(table, present, disk)) {
    const int bit = DriveMaskBitOfPartition(volume.number.PartitionNumber);
    // A partition without a bit is left out of the mask here, though VolumeNamesOfDisk still lists
    // it. Shifting by -1 would be undefined.
    if (bit >= 0) mask |= 1u << bit;
  }
  return mask;
}

std::vector<std::string> VolumeNamesOfDisk(const VolumeTable& table, const std::vector<VolumeRecord>& present,
                                           const STORAGE_DEVICE_NUMBER& disk) {
  std::vector<VolumeRecord> volumes = VolumesOfDiskIn(table, present, disk);
  SortInLockOrder(volumes);
  std::vector<std::string> names;
  for (VolumeRecord& volume : volumes) names.push_back(std::move(volume.name));
  return names;
}

int EnumDevices(Platform& platform, VolumeTable& table, std::vector<DEVICE_INFO>& list) {
  return EnumDevices(platform, table, list, nullptr);
}

// The result is 1 even when no drive qualifies, so callers must look at the list. Earlier contents
// of table, list and verdicts are replaced.
int EnumDevices(Platform& platform, VolumeTable& table, std::vector<DEVICE_INFO>& list,
                std::vector<DiskVerdict>* verdicts, uint16_t vendorId) {
  list.clear();
  if (verdicts != nullptr) verdicts->clear();
  BuildVolumeTable(platform.Volumes(), table);

  std::vector<USBDEVICE_INFO> usbDevices;
  EnumUsbDevices(platform.Database(), platform.Io(), usbDevices);

  IDeviceIo& io = platform.Io();
  size_t entries = 0;
  for (const USBDEVICE_INFO& usb : usbDevices) {
    DiskVerdict verdict;
    verdict.usb = usb;
    // Records the verdict of this disk on every way out of the loop body.
    auto decide = [&](int code, const char* reason) {
      verdict.status = code;
      verdict.reason = reason != nullptr ? reason : "";
      verdict.offered = reason == nullptr;
      if (verdicts != nullptr) verdicts->push_back(verdict);
    };
    // Disks of other vendors count towards the limit too, because this test comes before the
    // vendor test. With a limit of 50, the 51st disk gets the verdict and ends the walk.
    if (entries++ == kMaxEnumeratedEntries) {
      decide(0, kReasonBeyondLimit);
      break;
    }
    if (usb.Vid != vendorId) {
      decide(0, kReasonOtherVendor);
      continue;
    }

    DEVICE_INFO info{};
    info.UsbInfo = usb;

    CAtaDevice device(io);
    Handle handle = kInvalidHandle;
    const DeviceResult opened = device.Open(info.UsbInfo.DevicePath, &handle);
    if (opened.Failed() || handle == kInvalidHandle) {
      decide(opened.value(), kReasonOpenFailed);
      continue;
    }

    uint32_t mediaType = 0;
    if (!io.GetMediaType(handle, &mediaType) || mediaType != kMediaFixed) {
      decide(0, kReasonNotFixed);
    } else if (!io.GetDeviceNumber(handle, &info.StorageNumber)) {
      decide(0, kReasonNoDeviceNumber);
    } else {
      // Listed again for each disk, after it was opened, so that volumes gone since the table was
      // built drop out of both the mask and the names.
      const std::vector<VolumeRecord> present = platform.Volumes().ListVolumes();
      info.DriveMask = DriveMaskOf(table, present, info.StorageNumber);
      info.Volumes = VolumeNamesOfDisk(table, present, info.StorageNumber);
      // 0 stands for a sequence number that could not be read; the disk stays a candidate.
      if (!io.GetDiskSeq(handle, &info.DiskSeq)) info.DiskSeq = 0;
      const DeviceResult identified = device.Identify(info.IdentifyData);
      if (identified.Succeeded()) {
        list.push_back(info);
        decide(identified.value(), nullptr);
      } else {
        decide(identified.value(), device.BridgeRefused() ? kReasonBridgeRefused : kReasonIdentifyFailed);
      }
    }
    device.Close();
  }
  return 1;
}

int GetDeviceDisplayName(const DEVICE_INFO& info, std::string& text) {
  std::string volumes;
  for (const std::string& name : info.Volumes) {
    if (!volumes.empty()) volumes += ',';
    volumes += name;
  }
  // strnlen bounds the read in case the name fills its array without a terminating zero.
  std::string friendlyName(info.UsbInfo.FriendlyName, strnlen(info.UsbInfo.FriendlyName, kMaxPathChars));
  text = volumes.empty() ? friendlyName : "(" + volumes + ") " + friendlyName;
  // Many long volume names could pass the 260 characters a name may take: cut there, on a
  // character boundary.
  if (text.size() > kMaxDisplayNameChars) {
    // text[cut] is the first byte to be dropped. If it is a UTF-8 continuation byte (10xxxxxx),
    // the cut moves back to the lead byte, so the whole character goes: a two-byte character
    // straddling the limit costs one byte more.
    size_t cut = kMaxDisplayNameChars;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  return 1;
}

}  // namespace cobaltix
