/*
 * Lists USB mass-storage disks by scanning udev's block devices and checking their ancestors for a
 * USB interface with a storage driver. For a match, ListUsbDisks takes the ids from the USB device
 * above it and the name from the disk's own attributes, cleaning both with the text helpers here.
 * If libudev is unavailable the list is empty, and Availability gives the reason. DescribeDisk
 * does not use this path; it delegates to SysfsDiskFacts.
 */
#include "platform/linux/LinuxDeviceDatabase.h"

#include <cstring>
#include <string_view>

#include "platform/linux/CUdevApi.h"
#include "platform/linux/SysfsDiskFacts.h"

namespace cobaltix {

namespace {

constexpr const char* kUsbStorageDrivers[] = {"usb-storage", "uas"};

bool Equals(const char* a, const char* b) { return a != nullptr && std::strcmp(a, b) == 0; }

// The result is a view into text, so it must not outlive it; null yields an empty view.
std::string_view Trim(const char* text) {
  std::string_view s = text != nullptr ? text : "";
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

}  // namespace

LinuxDeviceDatabase::LinuxDeviceDatabase() : m_api(CUdevApi::Instance()) {}

LibraryResult LinuxDeviceDatabase::Availability() const { return m_api.LoadResult(); }

// Reads up to four hex digits, which fit 16 bits: "0781\n" is trimmed and builds 0, 7, 0x78,
// 0x781. Empty, longer or non-hex text gives 0, the same as a real "0000".
uint16_t LinuxDeviceDatabase::ParseUsbId(const char* text) {
  std::string_view s = Trim(text);
  if (s.empty() || s.size() > 4) return 0;
  uint16_t value = 0;
  for (char c : s) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return 0;
    }
    value = static_cast<uint16_t>(value * 16 + digit);
  }
  return value;
}

// Empty parts are skipped without leaving a double space: "ACME  " and "Disk 2" give "ACME Disk 2
// USB Device", and two nulls give "USB Device".
std::string LinuxDeviceDatabase::MakeFriendlyName(const char* vendor, const char* model) {
  std::string name;
  for (std::string_view part : {Trim(vendor), Trim(model), std::string_view("USB Device")}) {
    if (part.empty()) continue;
    if (!name.empty()) name += ' ';
    name += part;
  }
  return name;
}

bool LinuxDeviceDatabase::DescribeDisk(const std::string& devicePath, DiskFacts* facts) {
  return SysfsDiskFacts().Describe(devicePath, facts);
}

std::vector<UsbDiskRecord> LinuxDeviceDatabase::ListUsbDisks(size_t maxDisks) {
  std::vector<UsbDiskRecord> disks;
  udev* context = m_api.New();
  if (context == nullptr) return disks;
  udev_enumerate* enumerate = m_api.EnumerateNew(context);
  // The enumerator hands the devices back sorted by syspath: that is the walk order.
  if (enumerate != nullptr && m_api.EnumerateAddMatchSubsystem(enumerate, "block") >= 0 &&
      m_api.EnumerateScanDevices(enumerate) >= 0) {
    for (udev_list_entry* entry = m_api.EnumerateGetListEntry(enumerate); entry != nullptr && disks.size() < maxDisks;
         entry = m_api.ListEntryGetNext(entry)) {
      udev_device* disk = m_api.DeviceNewFromSyspath(context, m_api.ListEntryGetName(entry));
      // A device can vanish between the scan and this open; it is skipped and the walk goes on.
      if (disk == nullptr) continue;
      const char* devnode = m_api.DeviceGetDevnode(disk);
      // The devtype test drops partitions, which are block devices too.
      if (Equals(m_api.DeviceGetDevtype(disk), "disk") && devnode != nullptr && *devnode != '\0') {
        // A USB mass-storage disk sits below a USB interface bound to one of the storage drivers.
        bool massStorage = false;
        // The interface sits several levels up, above the SCSI layers. Parents are borrowed from
        // disk, so the walk releases none of them.
        for (udev_device* up = m_api.DeviceGetParent(disk); up != nullptr && !massStorage;
             up = m_api.DeviceGetParent(up)) {
          if (!Equals(m_api.DeviceGetSubsystem(up), "usb") || !Equals(m_api.DeviceGetDevtype(up), "usb_interface"))
            continue;
          const char* driver = m_api.DeviceGetDriver(up);
          for (const char* name : kUsbStorageDrivers) massStorage = massStorage || Equals(driver, name);
        }
        if (massStorage) {
          UsbDiskRecord record;
          // The ids are attributes of the whole USB device, one level above the interface that
          // matched.
          udev_device* usb = m_api.DeviceGetParentWithSubsystemDevtype(disk, "usb", "usb_device");
          if (usb != nullptr) {
            record.vid = ParseUsbId(m_api.DeviceGetSysattrValue(usb, "idVendor"));
            record.pid = ParseUsbId(m_api.DeviceGetSysattrValue(usb, "idProduct"));
          }
          record.friendlyName = MakeFriendlyName(m_api.DeviceGetSysattrValue(disk, "device/vendor"),
                                                 m_api.DeviceGetSysattrValue(disk, "device/model"));
          // Copies the node path while disk still owns the string; the DeviceUnref below may free
          // it.
          record.devicePath = devnode;
          disks.push_back(std::move(record));
        }
      }
      m_api.DeviceUnref(disk);
    }
  }
  // Also reached when EnumerateNew failed, which is fine because the wrapper ignores null.
  m_api.EnumerateUnref(enumerate);
  m_api.Unref(context);
  return disks;
}

}  // namespace cobaltix
