#include "app/WizardSteps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/CParvelinApp.h"
#include "app/SystemChecks.h"
#include "bus/BusDriveSteps.h"
#include "common/ProgramFolder.h"
#include "firmware/CUpdateHistory.h"
#include "platform/factory/PlatformFactory.h"
#include "platform/factory/SystemJournalFactory.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/record/RecordFormat.h"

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
  // The real drives are the service's: it asks polkit about this user and runs the steps as
  // root. A recording asked for is the service's to write, into the file this program began.
  auto client = std::make_unique<BusDriveSteps>();
  const char* recordPath = std::getenv(record::kRecordVariable);
  if (recordPath != nullptr && *recordPath != '\0' && client->Connect().Succeeded()) {
    platform.reset();  // closes this program's own recording of the file
    const char* keep = std::getenv(record::kRecordSerialVariable);
    const int fd = ::open(recordPath, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      client->RecordInto(fd, keep != nullptr && std::string(keep) == "1");
      ::close(fd);
    }
  }
  m_facts = platform ? std::move(platform) : CreateLinuxPlatform();
  m_installerStarter = client.get();
  m_steps = std::move(client);
}

Platform& WizardSteps::Facts() { return m_inProcess != nullptr ? m_inProcess->CurrentPlatform() : *m_facts; }

bool WizardSteps::Allowed() {
  if (m_simulated) return true;
  return DriveStepsAnswer(*m_steps);
}

}  // namespace cobaltix
