#include "device/VolumeLock.h"

#include "common/StatusCodes.h"
#include "device/DriveEnumeration.h"

namespace cobaltix {

namespace {

// Empties every slot; closes what is held and, when announce is set, tells the system to
// look at each named volume afresh so that automounters pick it up again.
void EmptySlots(IVolumes& volumes, CAtaChannel& channel, bool announceAll) {
  for (int slot = 0; slot < kVolumeSlots; ++slot) {
    bool held = channel.m_hVolume[slot] != kInvalidHandle;
    if (held) volumes.Close(channel.m_hVolume[slot]);
    if (!channel.m_strVolume[slot].empty() && (held || announceAll)) volumes.NotifyChange(channel.m_strVolume[slot]);
    channel.m_hVolume[slot] = kInvalidHandle;
    channel.m_strVolume[slot].clear();
  }
}

}  // namespace

int LockAndDismount(IVolumes& volumes, IClock& clock, const std::string& name, Handle* held) {
  *held = kInvalidHandle;

  bool unmounted = false;
  for (int attempt = 0; attempt < kLockAttempts && !unmounted; ++attempt) {
    unmounted = volumes.Unmount(name);
    if (!unmounted) clock.SleepMs(kLockRetryMs);
  }
  if (!unmounted) return status::kVolumeLockFailed;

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
  return status::kVolumeLockFailed;
}

int LockVolumes(IVolumes& volumes, IClock& clock, CAtaChannel& channel, const std::string& devicePath,
                uint32_t driveMask) {
  int result = status::kSuccess;
  for (int bit = 0; bit < kVolumeSlots; ++bit) {
    if ((driveMask & (1u << bit)) == 0) continue;
    channel.m_strVolume[bit] = VolumeNameOfBit(devicePath, bit);
    result = LockAndDismount(volumes, clock, channel.m_strVolume[bit], &channel.m_hVolume[bit]);
    if (status::Failed(result)) break;
  }
  // All or nothing: a failed lock gives back every volume it took or unmounted.
  if (status::Failed(result)) EmptySlots(volumes, channel, true);
  return result;
}

int ReleaseVolumes(IVolumes& volumes, CAtaChannel& channel) {
  EmptySlots(volumes, channel, false);
  return status::kSuccess;
}

}  // namespace cobaltix
