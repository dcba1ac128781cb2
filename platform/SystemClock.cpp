/*
 * Blocks the calling thread for at least the given number of milliseconds.
 */
#include "platform/SystemClock.h"

#include <chrono>
#include <thread>

namespace cobaltix {

void SystemClock::SleepMs(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace cobaltix
