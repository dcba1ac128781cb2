#pragma once
// Where the command line's drive steps run. The simulated and replayed layers always run
// in this program (no root, no bus); `--direct` runs the real engine here too, for root
// only (a rescue shell without D-Bus, the kernel stage's guest); otherwise the steps are
// asked of the system service, which checks the caller with polkit.
#include <memory>
#include <string>

#include "cli/CliCommands.h"
#include "cli/TtyAgent.h"
#include "platform/ISystemJournal.h"
#include "platform/Platform.h"
#include "service/IDriveSteps.h"
#include "service/InProcessDriveSteps.h"

namespace cobaltix::cli {

class StepsSession {
 public:
  ~StepsSession();
  StepsSession(const StepsSession&) = delete;
  StepsSession& operator=(const StepsSession&) = delete;

  // The session for this run of the command line; null after telling why on stderr (a
  // refused recording, `--direct` without root), and the program then ends with exit.
  static std::unique_ptr<StepsSession> Open(const GlobalOptions& options, int& exit);

  IDriveSteps& Steps() { return *m_steps; }
  // The platform the disk facts of `report` come from (sysfs; no privilege needed).
  Platform& Facts();
  bool IsSimulated() const { return m_simulated; }
  bool InProcess() const { return m_inProcess != nullptr; }
  // A serial number as a report shows it: hashed here, or as the service already hashed it.
  std::string SerialHashOf(const std::string& serial) const;

 private:
  StepsSession() = default;
  // The service's client, for the real drives without --direct.
  static std::unique_ptr<StepsSession> OpenClient(const GlobalOptions& options, int& exit);

  std::unique_ptr<TtyAgent> m_agent;  // for the service's polkit checks, while they may ask
  std::unique_ptr<ISystemJournal> m_journal;
  std::unique_ptr<IDriveSteps> m_steps;
  InProcessDriveSteps* m_inProcess = nullptr;  // m_steps when the steps run here
  std::unique_ptr<Platform> m_facts;           // the service's client reads sysfs itself
  bool m_simulated = false;
  bool m_serialsHashed = false;  // the service hashed them before they came
};

}  // namespace cobaltix::cli
