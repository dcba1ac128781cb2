/*
 * Passes the power query on to the shared machine, keeping no state.
 */
#include "platform/sim/SimPower.h"

namespace cobaltix {

int SimPower::AcLineStatus() { return m_machine.AcLineStatus(); }

}  // namespace cobaltix
