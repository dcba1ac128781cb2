#include "device/DriveEnumeration.h"

#include <cstring>

#include "common/StatusCodes.h"
#include "device/CAtaDevice.h"
#include "device/UsbDeviceList.h"

namespace cobaltix {

int BuildVolumeTable(IVolumes& volumes, VolumeTable& table) {
  table = volumes.ListVolumes();
  return 1;
}

int DriveMaskBitOfPartition(uint32_t partition) {
  if (partition == 0) return kWholeDiskBit;
  if (partition <= kMaxMaskPartition) return static_cast<int>(partition - 1);
  return -1;
}

uint32_t DriveMaskOf(const VolumeTable& table, const std::vector<VolumeRecord>& present,
                     const STORAGE_DEVICE_NUMBER& disk) {
  uint32_t mask = 0;
  for (const VolumeRecord& volume : table) {
    if (volume.number.DeviceType != disk.DeviceType || volume.number.DeviceNumber != disk.DeviceNumber) continue;
    // Only volumes that are still there: the table may be older than the disk's state.
    bool stillPresent = false;
    for (const VolumeRecord& now : present) stillPresent = stillPresent || now.name == volume.name;
    int bit = DriveMaskBitOfPartition(volume.number.PartitionNumber);
    if (stillPresent && bit >= 0) mask |= 1u << bit;
  }
  return mask;
}

int EnumDevices(Platform& platform, VolumeTable& table, std::vector<DEVICE_INFO>& list) {
  return EnumDevices(platform, table, list, nullptr);
}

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
    if (entries++ == kMaxEnumeratedEntries) {
      decide(0, kReasonBeyondLimit);
      break;
    }
    if (usb.Vid != vendorId) {
      decide(0, kReasonOtherVendor);
      continue;
    }

    DEVICE_INFO info;
    std::memset(&info, 0, sizeof info);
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
      info.DriveMask = DriveMaskOf(table, platform.Volumes().ListVolumes(), info.StorageNumber);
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
  for (const std::string& name : VolumeNamesOfMask(info.UsbInfo.DevicePath, info.DriveMask)) {
    if (!volumes.empty()) volumes += ',';
    volumes += name;
  }
  std::string friendlyName(info.UsbInfo.FriendlyName, strnlen(info.UsbInfo.FriendlyName, kMaxPathChars));
  text = volumes.empty() ? friendlyName : "(" + volumes + ") " + friendlyName;
  // Many long volume names could pass the 260 characters a name may take: cut there, on a
  // character boundary.
  if (text.size() > kMaxDisplayNameChars) {
    size_t cut = kMaxDisplayNameChars;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  return 1;
}

std::string VolumeNameOfBit(const std::string& devicePath, int bit) {
  std::string disk = devicePath.substr(devicePath.find_last_of('/') + 1);
  if (bit == kWholeDiskBit) return disk;
  // The kernel puts a "p" between a disk name that ends in a digit and the partition number.
  bool endsInDigit = !disk.empty() && disk.back() >= '0' && disk.back() <= '9';
  return disk + (endsInDigit ? "p" : "") + std::to_string(bit + 1);
}

std::vector<std::string> VolumeNamesOfMask(const std::string& devicePath, uint32_t driveMask) {
  std::vector<std::string> names;
  for (int bit = 0; bit < 32; ++bit) {
    if (driveMask & (1u << bit)) names.push_back(VolumeNameOfBit(devicePath, bit));
  }
  return names;
}

}  // namespace cobaltix
