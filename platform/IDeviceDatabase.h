#pragma once
// The system's device database: which USB mass-storage disks exist, in walk order.
#include <cstdint>
#include <string>
#include <vector>

namespace cobaltix {

// One USB mass-storage disk as the database describes it, before any limit or filter.
struct UsbDiskRecord {
  uint16_t vid = 0;
  uint16_t pid = 0;
  std::string friendlyName;  // "VENDOR MODEL USB Device"
  std::string devicePath;    // /dev/sdb
};

class IDeviceDatabase {
 public:
  virtual ~IDeviceDatabase() = default;
  // Every USB mass-storage disk, in the database's walk order; at most maxDisks.
  // An unavailable database gives an empty list.
  virtual std::vector<UsbDiskRecord> ListUsbDisks(size_t maxDisks) = 0;
};

}  // namespace cobaltix
