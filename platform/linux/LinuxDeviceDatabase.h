#pragma once
#include "platform/IDeviceDatabase.h"

namespace cobaltix {

class CUdevApi;

// The USB mass-storage disks from libudev. Only sysfs attributes are read (never the udev
// database), so the walk also works where no udev daemon runs.
class LinuxDeviceDatabase : public IDeviceDatabase {
 public:
  LinuxDeviceDatabase();  // the program's libudev table
  explicit LinuxDeviceDatabase(CUdevApi& api) : m_api(api) {}

  std::vector<UsbDiskRecord> ListUsbDisks(size_t maxDisks) override;
  // libudev's load result.
  LibraryResult Availability() const override;
  // Straight from sysfs, so it works for any block device, USB or not.
  bool DescribeDisk(const std::string& devicePath, DiskFacts* facts) override;

  // "3a7c" -> 0x3A7C; anything but one to four hex digits (after trimming) gives 0.
  static uint16_t ParseUsbId(const char* text);
  // "VENDOR MODEL USB Device" from the blank-padded INQUIRY strings.
  static std::string MakeFriendlyName(const char* vendor, const char* model);

 private:
  CUdevApi& m_api;
};

}  // namespace cobaltix
