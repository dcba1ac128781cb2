#pragma once
// The wizard's drive steps, opened the one way every front end opens them (FrontEndSteps)
// at start-up, with what the wizard adds: the service as the starter of the verified
// installer, and the administrator test.
#include <memory>

#include "bus/FrontEndSteps.h"
#include "platform/IInstallerStarter.h"
#include "platform/Platform.h"
#include "service/IDriveSteps.h"

namespace cobaltix {

class WizardSteps {
 public:
  ~WizardSteps();
  WizardSteps(const WizardSteps&) = delete;
  WizardSteps& operator=(const WizardSteps&) = delete;

  // The steps for this run of the wizard; null after telling why on stderr (a refused
  // replay, a recording that cannot be made), and the program then ends with
  // kExitRecordingRefused.
  static std::unique_ptr<WizardSteps> Open();

  IDriveSteps& Steps() { return m_steps->Steps(); }
  // What the wizard reads without privilege (the mounted volumes that tell it a drive came
  // or went): the steps' own platform in process, the Linux one beside the service.
  Platform& Facts() { return m_steps->Facts(); }
  bool IsSimulated() const { return m_steps->IsSimulated(); }
  // Real drives: the service, which starts the verified installer as root. Null on the
  // simulated and replayed layers, where the wizard starts it itself.
  IInstallerStarter* InstallerStarter() { return m_steps->Client(); }
  // The administrator test: the drive steps answer and the system's policy does not
  // refuse this user. Always true on the simulated and replayed layers.
  bool Allowed();

 private:
  WizardSteps() = default;

  std::unique_ptr<FrontEndSteps> m_steps;
};

}  // namespace cobaltix
