/*
 * Grants every inhibit request with a lock object that counts itself in an atomic counter.
 */
#include "platform/sim/SimSleepInhibitor.h"

namespace cobaltix {
namespace {

class CountedLock : public ISleepInhibitor::Lock {
 public:
  explicit CountedLock(std::atomic<int>& held) : m_held(held) { ++m_held; }
  ~CountedLock() override { --m_held; }
  CountedLock(const CountedLock&) = delete;
  CountedLock& operator=(const CountedLock&) = delete;

 private:
  // Refers to the inhibitor's own counter, so a lock must not outlive its SimSleepInhibitor.
  std::atomic<int>& m_held;
};

}  // namespace

std::unique_ptr<ISleepInhibitor::Lock> SimSleepInhibitor::Inhibit(std::string& why) {
  why.clear();
  return std::make_unique<CountedLock>(m_nHeld);
}

}  // namespace cobaltix
