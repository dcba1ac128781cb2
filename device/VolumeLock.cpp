#include "device/VolumeLock.h"

#include "common/StatusCodes.h"

namespace cobaltix {

// Placeholder until the volume lock lands.
int LockVolumes(IVolumes&, IClock&, CAtaChannel&, const std::string&, uint32_t) { return status::kVolumeLockFailed; }
int LockAndDismount(IVolumes&, IClock&, const std::string&, Handle* held) {
  if (held) *held = kInvalidHandle;
  return status::kVolumeLockFailed;
}
int ReleaseVolumes(IVolumes&, CAtaChannel&) { return status::kSuccess; }

}  // namespace cobaltix
