/*
 * Puts waiting behind an interface, so the implementation decides how a delay passes.
 */
#pragma once
#include <cstdint>

namespace cobaltix {

class IClock {
 public:
  virtual ~IClock() = default;
  virtual void SleepMs(uint32_t milliseconds) = 0;
};

}  // namespace cobaltix
