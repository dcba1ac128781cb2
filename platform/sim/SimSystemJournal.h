#pragma once
// The journal of a simulation: it keeps nothing, so a simulated update is never mistaken for
// a real one in the system's log.
#include "platform/ISystemJournal.h"

namespace cobaltix {

class SimSystemJournal : public ISystemJournal {
 public:
  bool Send(int, const std::vector<Field>&) override { return false; }
};

}  // namespace cobaltix
