/*
 * Picks the journal by the caller's flag, keeping a simulated run's entries away from the Linux
 * journal.
 */
#include "platform/factory/SystemJournalFactory.h"

#include "platform/linux/LinuxSystemJournal.h"
#include "platform/sim/SimSystemJournal.h"

namespace cobaltix {

std::unique_ptr<ISystemJournal> CreateSystemJournal(bool simulated) {
  if (simulated) return std::make_unique<SimSystemJournal>();
  return std::make_unique<LinuxSystemJournal>();
}

}  // namespace cobaltix
