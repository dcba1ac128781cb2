#include "app/CDeviceScanner.h"

#include "common/FailureLog.h"

namespace cobaltix {

CDeviceScanner::Outcome CDeviceScanner::Scan(const std::vector<DriveEntry>& listed, std::vector<DriveEntry>& found) {
  found.clear();
  DriveList list;
  const StepResult answer = m_steps.ListDrives(list);
  if (answer.Failed()) {
    // Busy with another program's step, or no answer: the list stays as it was, and the
    // next change asks again.
    LogFailureDetail("drive list not read", answer.detail());
    return Outcome::kUnchanged;
  }
  found = std::move(list.drives);
  if (found.size() > 1) return Outcome::kSeveral;
  bool changed = found.size() != listed.size() || (found.size() == 1 && !IsSameDevice(found[0], listed[0]));
  return changed ? Outcome::kChanged : Outcome::kUnchanged;
}

}  // namespace cobaltix
