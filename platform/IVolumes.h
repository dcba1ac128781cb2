#pragma once
// Volumes (partitions, or a filesystem on a whole disk) and what locking them needs.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/DeviceTypes.h"

namespace cobaltix {

struct VolumeRecord {
  std::string name;              // kernel name, e.g. sdb1
  STORAGE_DEVICE_NUMBER number;  // disk major, disk minor, partition number (0: whole disk)
};

class IVolumes {
 public:
  virtual ~IVolumes() = default;
  // Every volume present now, sorted by name.
  virtual std::vector<VolumeRecord> ListVolumes() = 0;
  // One attempt to unmount every mount of the volume; true when none is left.
  virtual bool Unmount(const std::string& name) = 0;
  // One attempt to hold the volume exclusively (O_EXCL); kInvalidHandle when busy or gone.
  // *gone is set when the volume no longer exists.
  virtual Handle OpenExclusive(const std::string& name, bool* gone) = 0;
  virtual void Close(Handle handle) = 0;
  // Tells the system to look at the volume afresh (a "change" uevent).
  virtual void NotifyChange(const std::string& name) = 0;
};

}  // namespace cobaltix
