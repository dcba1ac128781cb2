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

  // Locks every volume of driveMask on the disk at devicePath, in bit order; 0, or
  // status::kVolumeLockFailed (the detail names the volume and why) with nothing held
  // again. A lock that already holds volumes gives them back first.
  DeviceResult LockVolumes(const std::string& devicePath, uint32_t driveMask);
  // Closes every held volume and announces it afresh; always 0.
  DeviceResult ReleaseVolumes();

  bool IsEmpty() const { return m_taken.empty(); }
  // Kernel names of the volumes held now, in the order they were locked.
  std::vector<std::string> HeldVolumes() const;

 private:
  struct Volume {
    std::string name;
    Handle handle = kInvalidHandle;
  };
  // Empties the lock; closes what is held and announces each volume that was held or, when
  // announceAll is set, that was tried at all.
  void Empty(bool announceAll);

  IVolumes& m_volumes;
  IClock& m_clock;
  std::vector<Volume> m_taken;  // every volume tried since the last release, in order
};

// One volume: unmount (10 tries), then exclusive hold (10 tries), 10 ms after every failed
// try. 0 (held receives the handle, or kInvalidHandle for a volume that has gone) or
// status::kVolumeLockFailed with a detail.
DeviceResult LockAndDismount(IVolumes& volumes, IClock& clock, const std::string& name, Handle* held);

}  // namespace cobaltix
