/*
 * Picks the simulated platform when COBALTIX_SIMULATION is set and not empty, passing its value
 * on, else the Linux one.
 */
#include <cstdlib>

#include "platform/Platform.h"

namespace cobaltix {

std::unique_ptr<Platform> CreatePlatformFromEnvironment() {
  const char* simulation = std::getenv("COBALTIX_SIMULATION");
  if (simulation != nullptr && *simulation != '\0') return CreateSimulatedPlatform(simulation);
  return CreateLinuxPlatform();
}

}  // namespace cobaltix
