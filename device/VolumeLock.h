#pragma once
// Locking a drive's volumes for the update: unmount, then hold each exclusively.
#include <string>

#include "device/CAtaChannel.h"
#include "platform/IClock.h"
#include "platform/IVolumes.h"

namespace cobaltix {

inline constexpr int kLockAttempts = 10;
inline constexpr uint32_t kLockRetryMs = 10;

// Locks every volume of driveMask on the disk at devicePath; 0, or status::kVolumeLockFailed
// with every slot empty again.
int LockVolumes(IVolumes& volumes, IClock& clock, CAtaChannel& channel, const std::string& devicePath,
                uint32_t driveMask);
// One volume: unmount (10 tries), then exclusive hold (10 tries). 0 or kVolumeLockFailed.
int LockAndDismount(IVolumes& volumes, IClock& clock, const std::string& name, Handle* held);
// Closes every held volume and announces it afresh; always 0.
int ReleaseVolumes(IVolumes& volumes, CAtaChannel& channel);

}  // namespace cobaltix
