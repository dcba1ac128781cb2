#include <cstdlib>

#include "platform/Platform.h"
#include "platform/sim/SimPlatform.h"

namespace cobaltix {

std::unique_ptr<Platform> CreateSimulatedPlatform(const std::string& simulationFile) {
  const char* log = std::getenv("COBALTIX_SIMULATION_LOG");
  return std::make_unique<SimPlatform>(simulationFile, log != nullptr ? log : "");
}

}  // namespace cobaltix
