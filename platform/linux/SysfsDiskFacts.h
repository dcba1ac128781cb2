#pragma once
// A disk's facts read straight from sysfs (no udev daemon needed): its USB bridge's ids,
// release and driver, its INQUIRY strings, removable flag, diskseq and queue limits.
#include <string>

#include "platform/IDeviceDatabase.h"

namespace cobaltix {

class SysfsDiskFacts {
 public:
  explicit SysfsDiskFacts(std::string sysfsRoot = "/sys") : m_root(std::move(sysfsRoot)) {}
  // devicePath: /dev/sdb or /dev/sdb1 (the partition's disk is described). False when
  // sysfs has no such block device.
  bool Describe(const std::string& devicePath, DiskFacts* facts) const;

 private:
  std::string m_root;
};

}  // namespace cobaltix
