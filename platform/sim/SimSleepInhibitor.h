#pragma once
// The simulated machine's sleep inhibitor: always granted, and counted, so that a test can
// see it held while the image is written and released after.
#include <atomic>

#include "platform/ISleepInhibitor.h"

namespace cobaltix {

class SimSleepInhibitor : public ISleepInhibitor {
 public:
  std::unique_ptr<Lock> Inhibit(std::string& why) override;
  // Inhibitors taken and not yet released.
  int HeldCount() const { return m_nHeld; }

 private:
  std::atomic<int> m_nHeld{0};
};

}  // namespace cobaltix
