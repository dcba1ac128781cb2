#include "platform/linux/LinuxPower.h"

namespace cobaltix {

// Placeholder until the power_supply reader lands.
int LinuxPower::AcLineStatus() { return kAcUnknown; }

}  // namespace cobaltix
