#include "app/WizardSteps.h"

#include <unistd.h>

#include "app/CParvelinApp.h"
#include "app/SystemChecks.h"
#include "common/ProgramFolder.h"
#include "firmware/CUpdateHistory.h"
#include "platform/factory/PlatformFactory.h"
#include "platform/factory/SystemJournalFactory.h"
#include "service/RunLock.h"

namespace cobaltix {

WizardSteps::~WizardSteps() = default;

std::unique_ptr<WizardSteps> WizardSteps::Open() {
  std::unique_ptr<Platform> platform = CreatePlatformOrTellWhy();
  if (!platform) return nullptr;
  std::unique_ptr<WizardSteps> steps(new WizardSteps());
  steps->m_simulated = platform->IsSimulated();
  steps->m_journal = CreateSystemJournal(steps->m_simulated);
  if (!steps->m_simulated) {
    steps->OpenRealDrives(std::move(platform));
    return steps;
  }
  InProcessDriveSteps::Options options{DefaultFirmwareFolder(), CUpdateHistory::PathFromEnvironment(true),
                                       kWizardProgramName, std::string()};
  auto inProcess = std::make_unique<InProcessDriveSteps>(std::move(platform), *steps->m_journal, std::move(options));
  steps->m_inProcess = inProcess.get();
  steps->m_steps = std::move(inProcess);
  return steps;
}

void WizardSteps::OpenRealDrives(std::unique_ptr<Platform> platform) {
  InProcessDriveSteps::Options options{DefaultFirmwareFolder(), CUpdateHistory::PathFromEnvironment(false),
                                       kWizardProgramName, kRunLockPath};
  auto inProcess = std::make_unique<InProcessDriveSteps>(std::move(platform), *m_journal, std::move(options));
  m_inProcess = inProcess.get();
  m_steps = std::move(inProcess);
}

Platform& WizardSteps::Facts() { return m_inProcess != nullptr ? m_inProcess->CurrentPlatform() : *m_facts; }

bool WizardSteps::Allowed() {
  if (m_simulated) return true;
  // Real drives opened by this program itself need CAP_SYS_RAWIO.
  if (m_inProcess != nullptr) return ::geteuid() == 0;
  return DriveStepsAnswer(*m_steps);
}

}  // namespace cobaltix
