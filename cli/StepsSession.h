#pragma once
// The command line's drive steps, opened the one way every front end opens them
// (FrontEndSteps), with what the command line adds: polkit's text agent while the service
// may ask, and serial numbers as a report shows them.
#include <memory>
#include <string>

#include "bus/FrontEndSteps.h"
#include "cli/CliCommands.h"
#include "cli/TtyAgent.h"
#include "platform/Platform.h"
#include "service/IDriveSteps.h"

namespace cobaltix::cli {

class StepsSession {
 public:
  ~StepsSession();
  StepsSession(const StepsSession&) = delete;
  StepsSession& operator=(const StepsSession&) = delete;

  // The session for this run of the command line; null after telling why on stderr (a
  // refused recording or replay, `--direct` without root, the service refusing the
  // recording), and the program then ends with exit.
  static std::unique_ptr<StepsSession> Open(const GlobalOptions& options, int& exit);
  // The exit status for a session that could not be opened.
  static int ExitFor(const StepResult& failed);

  IDriveSteps& Steps() { return m_steps->Steps(); }
  // The platform the disk facts of `report` come from (sysfs; no privilege needed).
  Platform& Facts() { return m_steps->Facts(); }
  bool IsSimulated() const { return m_steps->IsSimulated(); }
  bool InProcess() const { return m_steps->InProcess() != nullptr; }
  // The file this run records into; empty when it does not.
  const std::string& RecordFile() const { return m_steps->RecordFile(); }
  // A serial number as a report shows it: hashed here, or as the service already hashed it.
  std::string SerialHashOf(const std::string& serial) const;

 private:
  StepsSession() = default;

  std::unique_ptr<TtyAgent> m_agent;  // for the service's polkit checks, while they may ask
  std::unique_ptr<FrontEndSteps> m_steps;
  bool m_serialsHashed = false;  // the service hashed them before they came
};

}  // namespace cobaltix::cli
