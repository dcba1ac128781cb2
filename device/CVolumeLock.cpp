#include "device/CVolumeLock.h"

#include "common/StatusCodes.h"
#include "device/DriveEnumeration.h"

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

void CVolumeLock::Empty(bool announceAll) {
  for (const Volume& v : m_taken) {
    const bool held = v.handle != kInvalidHandle;
    if (held) m_volumes.Close(v.handle);
    // Automounters look at the volume afresh and mount it again.
    if (held || announceAll) m_volumes.NotifyChange(v.name);
  }
  m_taken.clear();
}

namespace {

// The disk's partitions present now whose number has no DriveMask bit (32 and above), in the
// volume list's order: names the kernel gives them, "sdb32" or "nvme0n1p32".
std::vector<std::string> PartitionsBeyondMask(IVolumes& volumes, const std::string& devicePath) {
  const std::string first = VolumeNameOfBit(devicePath, 0);
  const std::string prefix = first.substr(0, first.size() - 1);
  std::vector<std::string> names;
  for (const VolumeRecord& v : volumes.ListVolumes()) {
    if (v.name.size() <= prefix.size() || v.name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = v.name.substr(prefix.size());
    if (digits.size() > 9 || digits[0] == '0' || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::stoul(digits) > kMaxMaskPartition) names.push_back(v.name);
  }
  return names;
}

}  // namespace

DeviceResult CVolumeLock::LockVolumes(const std::string& devicePath, uint32_t driveMask) {
  ReleaseVolumes();
  DeviceResult result = status::kSuccess;
  for (int bit = 0; bit < 32; ++bit) {
    if ((driveMask & (1u << bit)) == 0) continue;
    Volume& volume = m_taken.emplace_back();
    volume.name = VolumeNameOfBit(devicePath, bit);
    result = LockAndDismount(m_volumes, m_clock, volume.name, &volume.handle);
    if (result.Failed()) break;
  }
  // Partitions numbered above the mask's 31 have no bit but are on the disk all the same: a
  // mounted one would stay in use while the firmware is written. Each present now is locked.
  if (result.Succeeded() && driveMask != 0) {
    for (const std::string& name : PartitionsBeyondMask(m_volumes, devicePath)) {
      Volume& volume = m_taken.emplace_back();
      volume.name = name;
      result = LockAndDismount(m_volumes, m_clock, volume.name, &volume.handle);
      if (result.Failed()) break;
    }
  }
  // All or nothing: a failed lock gives back every volume it took or unmounted.
  if (result.Failed()) Empty(true);
  return result;
}

DeviceResult CVolumeLock::ReleaseVolumes() {
  Empty(false);
  return status::kSuccess;
}

}  // namespace cobaltix
