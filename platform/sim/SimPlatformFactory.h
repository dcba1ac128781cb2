#pragma once
#include <memory>
#include <string>

#include "platform/Platform.h"

namespace cobaltix {

// The simulated layer on a simulation file (COBALTIX_SIMULATION_LOG names its command log).
// Throws nothing: a missing or unreadable file gives a simulation without disks.
std::unique_ptr<Platform> CreateSimulatedPlatform(const std::string& simulationFile);

}  // namespace cobaltix
