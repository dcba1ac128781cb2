/*
 * Builds the one machine shared by the device, volume and power services.
 */
#include "platform/sim/SimPlatform.h"

namespace cobaltix {

SimPlatform::SimPlatform(const std::string& simulationFile, const std::string& logFile)
    : m_machine(simulationFile, logFile) {}

}  // namespace cobaltix
