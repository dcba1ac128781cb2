#pragma once
// Starts a sealed installer as a transient service of systemd's own (StartTransientUnit):
// outside the service's cgroup, so that the service's stop or idle exit, which ends every
// process of its unit, leaves the installer running. systemd gets the sealed copy as the
// unit's standard input and starts it through /proc/self/fd/0, so no path is ever named
// that someone could swap.
#include <systemd/sd-bus.h>

#include <functional>
#include <string>

#include "common/Result.h"

namespace cobaltix {

class InstallerUnit {
 public:
  // One at a time: while it runs, a second start is refused (the name is taken).
  static constexpr const char* kUnitName = "cobaltix-installer.service";
  using Done = std::function<void(const StepResult&)>;

  explicit InstallerUnit(sd_bus* bus) : m_bus(bus) {}
  ~InstallerUnit();
  InstallerUnit(const InstallerUnit&) = delete;
  InstallerUnit& operator=(const InstallerUnit&) = delete;

  // Whether systemd manages services here: its manager is on the bus (where systemd is PID 1,
  // it is on the system bus whenever a service is started through it, as this one is).
  static bool Available(sd_bus* bus);

  // Asks systemd to start sealed (the bus takes its own copy of the descriptor); done runs
  // on the loop once the start job ended: success when the installer was executed, kBusy
  // when one runs already, kFailed otherwise. One start at a time.
  void Start(int sealed, Done done);

 private:
  static int OnStartAnswered(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int OnJobRemoved(sd_bus_message* m, void* userdata, sd_bus_error* error);
  void Finish(const StepResult& result);

  sd_bus* m_bus;
  sd_bus_slot* m_call = nullptr;
  sd_bus_slot* m_match = nullptr;
  std::string m_job;  // the start job's path, once systemd answered
  Done m_done;
};

}  // namespace cobaltix
