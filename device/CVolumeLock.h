#pragma once
// The volumes of one drive, locked for an update: each one unmounted, then held open
// exclusively so that nothing can mount it while the firmware is written. Whatever the lock
// still holds when it ends is released, so no way out of an update can leave a volume held.
#include <cstdint>
#include <string>
#include <vector>

#include "common/Result.h"
#include "platform/IClock.h"
#include "platform/IVolumes.h"

namespace cobaltix {

inline constexpr int kLockAttempts = 10;
inline constexpr uint32_t kLockRetryMs = 10;

class CVolumeLock {
 public:
  CVolumeLock(IVolumes& volumes, IClock& clock);
  ~CVolumeLock();
  CVolumeLock(const CVolumeLock&) = delete;
  CVolumeLock& operator=(const CVolumeLock&) = delete;

  // Locks every volume the disk `disk` has right now (read again here, not taken from a
  // scan: a filesystem mounted since, or a partition beyond the 32 of a DriveMask, is locked
  // too), partitions in number order, then the whole disk. 0, or status::kVolumeLockFailed
  // with nothing held again; the detail names the volume and why. A volume that is part of
  // a device-mapper, md or LVM stack refuses the lock before anything is touched. A lock
  // that already holds volumes gives them back first.
  DeviceResult LockVolumes(const STORAGE_DEVICE_NUMBER& disk);
  // Closes every held volume and announces every volume the lock touched afresh; always 0.
  DeviceResult ReleaseVolumes();

  bool IsEmpty() const { return m_taken.empty(); }
  // Kernel names of the volumes held now, in the order they were locked.
  std::vector<std::string> HeldVolumes() const;

 private:
  struct Volume {
    std::string name;
    Handle handle = kInvalidHandle;
  };
  // Empties the lock: closes what is held and announces every volume it touched, so that
  // automounters take up again what the lock unmounted.
  void Empty();

  IVolumes& m_volumes;
  IClock& m_clock;
  std::vector<Volume> m_taken;  // every volume tried since the last release, in order
};

// Partitions by number (not by name: sdb10 after sdb9), then the whole disk.
void SortInLockOrder(std::vector<VolumeRecord>& volumes);

// One volume: unmount (10 tries), then exclusive hold (10 tries), 10 ms after every failed
// try. 0 (held receives the handle, or kInvalidHandle for a volume that has gone) or
// status::kVolumeLockFailed with a detail.
DeviceResult LockAndDismount(IVolumes& volumes, IClock& clock, const std::string& name, Handle* held);

}  // namespace cobaltix
