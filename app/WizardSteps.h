#pragma once
// Where the wizard's drive steps run, decided once at start-up. The simulated and replayed
// layers always run in this program (no root, no bus); real drives are the system service's,
// which runs the same steps as root and asks polkit for each caller. The wizard itself
// keeps a platform of its own for the facts it reads without privilege (the mounted volumes
// that tell it a drive came or went).
#include <memory>

#include "platform/IInstallerStarter.h"
#include "platform/ISystemJournal.h"
#include "platform/Platform.h"
#include "service/IDriveSteps.h"
#include "service/InProcessDriveSteps.h"

namespace cobaltix {

class WizardSteps {
 public:
  ~WizardSteps();
  WizardSteps(const WizardSteps&) = delete;
  WizardSteps& operator=(const WizardSteps&) = delete;

  // The steps for this run of the wizard; null after telling why on stderr (a refused
  // recording), and the program then ends with kExitRecordingRefused.
  static std::unique_ptr<WizardSteps> Open();

  IDriveSteps& Steps() { return *m_steps; }
  Platform& Facts();
  bool IsSimulated() const { return m_simulated; }
  // Real drives: the service, which starts the verified installer as root. Null on the
  // simulated and replayed layers, where the wizard starts it itself.
  IInstallerStarter* InstallerStarter() { return m_installerStarter; }
  // The administrator test: the drive steps answer and the system's policy does not
  // refuse this user. Always true on the simulated and replayed layers.
  bool Allowed();

 private:
  WizardSteps() = default;
  // The steps for real drives: the system service's client, with the Linux platform kept as
  // m_facts for what the wizard reads without privilege.
  void OpenRealDrives(std::unique_ptr<Platform> platform);

  std::unique_ptr<ISystemJournal> m_journal;
  std::unique_ptr<IDriveSteps> m_steps;
  InProcessDriveSteps* m_inProcess = nullptr;       // m_steps when the steps run here
  std::unique_ptr<Platform> m_facts;                // beside steps that run elsewhere
  IInstallerStarter* m_installerStarter = nullptr;  // m_steps when they are the service's
  bool m_simulated = false;
};

}  // namespace cobaltix
