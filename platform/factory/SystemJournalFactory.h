#pragma once
#include <memory>

#include "platform/ISystemJournal.h"

namespace cobaltix {

// The journal of the real system, or the one of a simulation that keeps nothing.
std::unique_ptr<ISystemJournal> CreateSystemJournal(bool simulated);

}  // namespace cobaltix
