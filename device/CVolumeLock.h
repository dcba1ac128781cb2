#pragma once
// The volumes of one drive, locked for an update: each one unmounted, then held open
// exclusively so that nothing can mount it while the firmware is written, and the disk marked
// as under update so that the system's probes stay off it. Whatever the lock still holds when
// it ends is released, so no way out of an update can leave a volume held; the disk stays
// marked only where a release asks for it.
#include <cstdint>
#include <optional>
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

  // What the release does with the disk's mark.
  enum class Mark {
    kTakeAway,  // the disk is probed as usual again
    kKeep,      // the mark stays with the disk until it goes away (the system takes it then)
  };

  // Locks every volume the disk `disk` has right now (read again here, not taken from a
  // scan: a filesystem mounted since, or a partition beyond the 32 of a DriveMask, is locked
  // too), partitions in number order, then the whole disk. 0, or status::kVolumeLockFailed
  // with nothing held again; the detail names the volume and why. A volume that is part of
  // a device-mapper, md or LVM stack refuses the lock before anything is touched. A lock
  // that already holds volumes gives them back first. The disk is marked as under update
  // before the first volume is unmounted (also when it has none), so that what the system
  // does about the unmounts already sees the mark; a failed lock takes the mark away again.
  DeviceResult LockVolumes(const STORAGE_DEVICE_NUMBER& disk);
  // Takes the disk's mark away (or leaves it, kKeep), closes every held volume and announces
  // every volume the lock touched afresh; always 0.
  DeviceResult ReleaseVolumes(Mark mark = Mark::kTakeAway);

  // Nothing held and no disk marked.
  bool IsEmpty() const { return m_taken.empty() && !m_marked; }
  // Kernel names of the volumes held now, in the order they were locked.
  std::vector<std::string> HeldVolumes() const;

 private:
  struct Volume {
    std::string name;
    Handle handle = kInvalidHandle;
  };
  // Empties the lock: takes the mark away first (unless kept), so that the change events that
  // follow are probed as usual, then closes what is held and announces every volume it
  // touched, so that automounters take up again what the lock unmounted.
  void Empty(Mark mark = Mark::kTakeAway);

  IVolumes& m_volumes;
  IClock& m_clock;
  std::vector<Volume> m_taken;                    // every volume tried since the last release, in order
  std::optional<STORAGE_DEVICE_NUMBER> m_marked;  // the disk marked as under update
};

// Partitions by number (not by name: sdb10 after sdb9), then the whole disk.
void SortInLockOrder(std::vector<VolumeRecord>& volumes);

// One volume: unmount (10 tries), then exclusive hold (10 tries), 10 ms after every failed
// try. 0 (held receives the handle, or kInvalidHandle for a volume that has gone) or
// status::kVolumeLockFailed with a detail.
DeviceResult LockAndDismount(IVolumes& volumes, IClock& clock, const std::string& name, Handle* held);

}  // namespace cobaltix
