#include "device/CVolumeLock.h"

#include <algorithm>
#include <cstdint>
#include "common/StatusCodes.h"

namespace cobaltix {

DeviceResult LockAndDismount(IVolumes& volumes, IClock& clock, const std::string& name, Handle* held) {
  *held = kInvalidHandle;

  bool unmounted = false;
  for (int attempt = 0; attempt < kLockAttempts && !unmounted; ++attempt) {
    unmounted = volumes.Unmount(name);
    if (!unmounted) clock.SleepMs(kLockRetryMs);
  }
  if (!unmounted) {
    return {status::kVolumeLockFailed,
            name + ": still mounted after " + std::to_string(kLockAttempts) + " unmount attempts (in use?)"};
  }

  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    bool gone = false;
    Handle handle = volumes.OpenExclusive(name, &gone);
    if (handle != kInvalidHandle) {
      *held = handle;
      return status::kSuccess;
    }
    // A volume that has disappeared is nothing to lock.
    if (gone) return status::kSuccess;
    clock.SleepMs(kLockRetryMs);
  }
  return {status::kVolumeLockFailed,
          name + ": cannot be held exclusively after " + std::to_string(kLockAttempts) + " attempts (busy)"};
}

CVolumeLock::CVolumeLock(IVolumes& volumes, IClock& clock) : m_volumes(volumes), m_clock(clock) {}

CVolumeLock::~CVolumeLock() { ReleaseVolumes(); }

std::vector<std::string> CVolumeLock::HeldVolumes() const {
  std::vector<std::string> names;
  for (const Volume& v : m_taken) {
    if (v.handle != kInvalidHandle) names.push_back(v.name);
  }
  return names;
}

void CVolumeLock::Empty(Mark mark) {
  if (m_marked) {
    if (mark == Mark::kTakeAway) m_volumes.MarkUnderUpdate(*m_marked, false);
    m_marked.reset();
  }
  for (const Volume& v : m_taken) {
    if (v.handle != kInvalidHandle) m_volumes.Close(v.handle);
    m_volumes.NotifyChange(v.name);
  }
  m_taken.clear();
}

void SortInLockOrder(std::vector<VolumeRecord>& volumes) {
  std::stable_sort(volumes.begin(), volumes.end(), [](const VolumeRecord& a, const VolumeRecord& b) {
    // Partitions by number, the whole disk (0) last.
    const uint32_t pa = a.number.PartitionNumber == 0 ? UINT32_MAX : a.number.PartitionNumber;
    const uint32_t pb = b.number.PartitionNumber == 0 ? UINT32_MAX : b.number.PartitionNumber;
    return pa < pb;
  });
}

DeviceResult CVolumeLock::LockVolumes(const STORAGE_DEVICE_NUMBER& disk) {
  ReleaseVolumes();
  std::vector<VolumeRecord> volumes = m_volumes.VolumesOfDisk(disk);
  SortInLockOrder(volumes);
  // A stack built on a volume (dm-crypt, md, LVM) keeps it in use however often it is
  // unmounted: refuse before anything is touched.
  for (const VolumeRecord& v : volumes) {
    if (v.holders.empty()) continue;
    std::string holders;
    for (const std::string& h : v.holders) holders += (holders.empty() ? "" : ",") + h;
    return {status::kVolumeLockFailed, v.name + ": part of a device-mapper, md or LVM stack (held by " + holders + ")"};
  }
  // Marked before the first unmount: udisks2 and automounters react to an unmount by reading
  // the volume, and under the mark they leave the drive alone.
  m_volumes.MarkUnderUpdate(disk, true);
  m_marked = disk;
  DeviceResult result = status::kSuccess;
  for (const VolumeRecord& v : volumes) {
    Volume& volume = m_taken.emplace_back();
    volume.name = v.name;
    result = LockAndDismount(m_volumes, m_clock, volume.name, &volume.handle);
    if (result.Failed()) break;
  }
  // All or nothing: a failed lock gives back every volume it took or unmounted, and the mark.
  if (result.Failed()) Empty();
  return result;
}

DeviceResult CVolumeLock::ReleaseVolumes(Mark mark) {
  Empty(mark);
  return status::kSuccess;
}

}  // namespace cobaltix
