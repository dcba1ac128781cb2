#pragma once
// The sleep inhibitor of a systemd machine: a logind "block" inhibitor lock taken over the
// system D-Bus (sd-bus, bound at run time). logind keeps the lock while the descriptor it
// hands out stays open; closing it releases the lock.
#include "platform/ISleepInhibitor.h"
#include "platform/linux/CSdBusApi.h"

namespace cobaltix {

inline constexpr char kInhibitWhat[] = "sleep:shutdown:idle:handle-lid-switch:handle-suspend-key:handle-hibernate-key";
inline constexpr char kInhibitWho[] = "Cobaltix";
inline constexpr char kInhibitWhy[] = "Firmware update in progress";
inline constexpr char kInhibitMode[] = "block";

class LinuxSleepInhibitor : public ISleepInhibitor {
 public:
  // api: the sd-bus table to use (tests may hand in one without the library).
  explicit LinuxSleepInhibitor(CSdBusApi& api = CSdBusApi::Instance()) : m_api(api) {}
  std::unique_ptr<Lock> Inhibit(std::string& why) override;

 private:
  CSdBusApi& m_api;
};

}  // namespace cobaltix
