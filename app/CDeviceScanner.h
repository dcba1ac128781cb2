#pragma once
// One device scan: asks the drive steps for the supported drives attached now and tells
// how the result compares with the drive listed before.
#include <vector>

#include "service/DriveStepTypes.h"
#include "service/IDriveSteps.h"

namespace cobaltix {

class CDeviceScanner {
 public:
  enum class Outcome {
    kSeveral,    // more than one candidate: refused
    kUnchanged,  // the same drive as before, none before and none now, or no answer
    kChanged,    // found holds the new list (empty or one drive)
  };

  explicit CDeviceScanner(IDriveSteps& steps) : m_steps(steps) {}

  Outcome Scan(const std::vector<DriveEntry>& listed, std::vector<DriveEntry>& found);

  // Same drive: the same id, which the steps keep while the same disk stays attached;
  // volumes take no part, so a drive that only gains or loses a volume stays the same.
  static bool IsSameDevice(const DriveEntry& a, const DriveEntry& b) { return a.id == b.id; }

 private:
  IDriveSteps& m_steps;
};

}  // namespace cobaltix
