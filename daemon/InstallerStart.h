#pragma once
// StartInstaller's work in order: the copy and the signature check on a thread of their own
// (a large or slow file never holds the event loop, and with it every other caller), then
// the start from the loop: as a unit of systemd's where systemd manages services, else in a
// session of its own. One start at a time.
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <chrono>
#include <functional>
#include <memory>

#include "common/Result.h"
#include "daemon/InstallerUnit.h"
#include "daemon/VerifiedInstaller.h"

namespace cobaltix {

class InstallerStart {
 public:
  using Done = std::function<void(const StepResult&)>;
  // asUnit: systemd manages services here (InstallerUnit::Available).
  InstallerStart(sd_event* event, sd_bus* bus, const VerifiedInstaller& installer, bool asUnit);
  ~InstallerStart();
  InstallerStart(const InstallerStart&) = delete;
  InstallerStart& operator=(const InstallerStart&) = delete;

  // False, with nothing begun, while another start is under way. The descriptors are
  // duplicated; done runs on the loop with how the start ended.
  bool Begin(int installerFd, int signatureFd, Done done);
  // A start is under way that began less than holdFor ago. One that takes longer (a file on
  // a mount that stopped answering) does not keep the service.
  bool HoldsFor(std::chrono::steady_clock::duration holdFor) const;
  // Answers a start under way with result now (the service is ending). Its thread, if it
  // still reads, ends with the process: it holds nothing of the service's.
  void Abandon(const StepResult& result);

 private:
  struct Job;
  static int OnSealed(sd_event_source* source, int fd, uint32_t revents, void* userdata);
  void Launch(int sealed);
  void Finish(const StepResult& result);

  sd_event* m_event;
  const VerifiedInstaller& m_installer;
  InstallerUnit m_unit;
  const bool m_asUnit;
  std::shared_ptr<Job> m_job;  // shared with its thread
  sd_event_source* m_sealedSource = nullptr;
  Done m_done;
  std::chrono::steady_clock::time_point m_begun;
};

}  // namespace cobaltix
