#pragma once
// The system's device database: which USB mass-storage disks exist, in walk order.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/Result.h"

namespace cobaltix {

// One USB mass-storage disk as the database describes it, before any limit or filter.
struct UsbDiskRecord {
  uint16_t vid = 0;
  uint16_t pid = 0;
  std::string friendlyName;  // "VENDOR MODEL USB Device"
  std::string devicePath;    // /dev/sdb
};

// What the system tells about one disk: enough for a developer to know which bridge and
// which limits a recorded run met, and for a replay to present the same disk again.
struct DiskFacts {
  std::string devicePath;  // /dev/sdb
  std::string devNumber;   // "8:16"
  uint64_t diskseq = 0;    // 0: the kernel gives none
  bool usb = false;        // below a USB mass-storage interface
  uint16_t vid = 0;
  uint16_t pid = 0;
  std::string bcdDevice;  // "0100"; the bridge's release
  std::string driver;     // usb-storage, uas, or empty
  std::string vendor;     // SCSI INQUIRY strings, trimmed
  std::string model;
  std::string friendlyName;
  bool removable = false;
  std::map<std::string, std::string> queue;  // queue limits: max_hw_sectors_kb, max_segments, ...
};

class IDeviceDatabase {
 public:
  virtual ~IDeviceDatabase() = default;
  // Every USB mass-storage disk, in the database's walk order; at most maxDisks.
  // An unavailable database gives an empty list.
  virtual std::vector<UsbDiskRecord> ListUsbDisks(size_t maxDisks) = 0;
  // Success when the database can be read; otherwise why every list it gives is empty
  // (the system library it reads through could not be loaded).
  virtual LibraryResult Availability() const { return status::kSuccess; }
  // The facts of the disk at devicePath (a disk or one of its partitions); false when the
  // database does not know it.
  virtual bool DescribeDisk(const std::string& devicePath, DiskFacts* facts) {
    (void)devicePath;
    (void)facts;
    return false;
  }
};

}  // namespace cobaltix
