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
  // What the kernel lists in the volume's holders/ folder (dm-0, md127): a stack built on
  // it that the lock cannot take apart. Filled by VolumesOfDisk.
  std::vector<std::string> holders = {};
};

class IVolumes {
 public:
  virtual ~IVolumes() = default;
  // Every volume present now, sorted by name.
  virtual std::vector<VolumeRecord> ListVolumes() = 0;
  // The volumes of one disk (major and minor of `disk`) as they are right now, for the
  // lock: every partition whatever its number, and for a disk without partitions the disk
  // itself when a filesystem on it is mounted or its signature is found; with holders.
  // The default takes the disk's entries of ListVolumes.
  virtual std::vector<VolumeRecord> VolumesOfDisk(const STORAGE_DEVICE_NUMBER& disk) {
    std::vector<VolumeRecord> volumes;
    for (VolumeRecord& v : ListVolumes()) {
      if (v.number.DeviceType == disk.DeviceType && v.number.DeviceNumber == disk.DeviceNumber) {
        volumes.push_back(std::move(v));
      }
    }
    return volumes;
  }
  // One attempt to unmount every mount of the volume; true when none is left.
  virtual bool Unmount(const std::string& name) = 0;
  // One attempt to hold the volume exclusively (O_EXCL); kInvalidHandle when busy or gone.
  // *gone is set only when the volume no longer exists (its sysfs node is gone).
  virtual Handle OpenExclusive(const std::string& name, bool* gone) = 0;
  virtual void Close(Handle handle) = 0;
  // Tells the system to look at the volume afresh (a "change" uevent).
  virtual void NotifyChange(const std::string& name) = 0;
  // Marks the disk (major and minor of `disk`) as under update, or takes the mark away, so
  // that the system's own probes leave the drive alone between two firmware segments.
  // Best effort: a mark that cannot be set or taken away changes nothing for the update.
  virtual void MarkUnderUpdate(const STORAGE_DEVICE_NUMBER& disk, bool underUpdate) = 0;
};

}  // namespace cobaltix
