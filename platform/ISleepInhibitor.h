#pragma once
// Keeps the computer awake while firmware is written: a drive that loses power, or a
// system that suspends, in the middle of DOWNLOAD MICROCODE may be left unusable.
#include <memory>
#include <string>

namespace cobaltix {

// Said when the system offers no way to block sleep; the update goes on without it.
inline constexpr char kTextSleepNotBlocked[] = "sleep could not be blocked";

class ISleepInhibitor {
 public:
  // One taken inhibitor: sleep, shutdown and idle stay blocked until it is destroyed.
  class Lock {
   public:
    virtual ~Lock() = default;
  };

  virtual ~ISleepInhibitor() = default;
  // Blocks sleep, shutdown, idle and the lid and power keys. nullptr when the system
  // cannot be asked (no logind, no system bus); why then says so, starting with
  // kTextSleepNotBlocked.
  virtual std::unique_ptr<Lock> Inhibit(std::string& why) = 0;
};

}  // namespace cobaltix
