#pragma once
// Picks the platform a program runs on from its environment. It sits above the Linux,
// simulated and recording layers because it chooses between them; the engine below is
// handed the result and never names a layer.
#include <memory>

#include "platform/Platform.h"

namespace cobaltix {

// A replay of a recording when COBALTIX_REPLAY is set, else the simulated layer when
// COBALTIX_SIMULATION is set, else the Linux one; recorded when COBALTIX_RECORD names a file.
std::unique_ptr<Platform> CreatePlatformFromEnvironment();

}  // namespace cobaltix
