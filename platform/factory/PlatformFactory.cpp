#include "platform/factory/PlatformFactory.h"

#include <cstdlib>

#include "platform/linux/LinuxPlatform.h"
#include "platform/record/RecordingPlatform.h"
#include "platform/record/ReplayPlatform.h"
#include "platform/sim/SimPlatformFactory.h"

namespace cobaltix {

std::unique_ptr<Platform> CreatePlatformFromEnvironment() {
  // A replay answers from its recording alone; recording it again would only copy it.
  if (std::unique_ptr<Platform> replay = CreateReplayPlatformFromEnvironment()) return replay;
  const char* simulation = std::getenv("COBALTIX_SIMULATION");
  if (simulation != nullptr && *simulation != '\0') {
    return WrapForRecordingFromEnvironment(CreateSimulatedPlatform(simulation));
  }
  return WrapForRecordingFromEnvironment(CreateLinuxPlatform());
}

}  // namespace cobaltix
