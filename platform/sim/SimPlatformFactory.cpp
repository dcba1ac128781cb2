#include "platform/Platform.h"
#include "platform/linux/LinuxPlatform.h"

namespace cobaltix {

// Placeholder until the simulated drive layer lands: behaves like a machine without disks.
std::unique_ptr<Platform> CreateSimulatedPlatform(const std::string&) { return std::make_unique<LinuxPlatform>(); }

}  // namespace cobaltix
