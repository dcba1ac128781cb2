/*
 * Creates the simulated platform; an unset log variable becomes an empty path, since a std::string
 * cannot be built from null.
 */
#include "platform/sim/SimPlatformFactory.h"

#include <cstdlib>

#include "platform/sim/SimPlatform.h"

namespace cobaltix {

std::unique_ptr<Platform> CreateSimulatedPlatform(const std::string& simulationFile) {
  const char* log = std::getenv("COBALTIX_SIMULATION_LOG");
  return std::make_unique<SimPlatform>(simulationFile, log != nullptr ? log : "");
}

}  // namespace cobaltix
