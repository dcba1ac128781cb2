/*
 * Declares the IClock whose waits take real time.
 */
#pragma once
#include "platform/IClock.h"

namespace cobaltix {

class SystemClock : public IClock {
 public:
  void SleepMs(uint32_t milliseconds) override;
};

}  // namespace cobaltix
