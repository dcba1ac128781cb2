/*
 * Builds the real Linux platform and hands its ownership to the caller.
 */
#include "platform/linux/LinuxPlatform.h"

namespace cobaltix {

std::unique_ptr<Platform> CreateLinuxPlatform() { return std::make_unique<LinuxPlatform>(); }

}  // namespace cobaltix
