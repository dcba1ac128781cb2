#include "device/UsbDeviceList.h"

#include <cstring>
#include <limits>

namespace cobaltix {

void EnumUsbDevices(IDeviceDatabase& database, IDeviceIo& io, std::vector<USBDEVICE_INFO>& list) {
  list.clear();
  // A disk whose path does not fit is not met by the walk at all, so it takes none of the
  // 24 places; the limit counts only disks that are opened.
  std::vector<UsbDiskRecord> disks = database.ListUsbDisks(std::numeric_limits<size_t>::max());
  size_t examined = 0;
  for (const UsbDiskRecord& disk : disks) {
    if (examined == kMaxUsbDisks) break;
    if (disk.devicePath.empty() || disk.devicePath.size() >= static_cast<size_t>(kMaxPathChars)) continue;
    ++examined;

    USBDEVICE_INFO info;
    info.Vid = disk.vid;
    info.Pid = disk.pid;
    // A name that does not fit is left empty rather than cut.
    if (disk.friendlyName.size() <= static_cast<size_t>(kMaxFriendlyNameChars)) {
      std::memcpy(info.FriendlyName, disk.friendlyName.data(), disk.friendlyName.size());
    }
    std::memcpy(info.DevicePath, disk.devicePath.data(), disk.devicePath.size());

    Handle handle = io.Open(info.DevicePath, nullptr);
    if (handle == kInvalidHandle) continue;
    bool removable = true;
    if (io.GetRemovableMedia(handle, &removable) && !removable) list.push_back(info);
    io.Close(handle);
  }
}

}  // namespace cobaltix
