#include "cli/StepsSession.h"

#include <unistd.h>

#include <cstdio>

#include "common/ProgramFolder.h"
#include "firmware/CUpdateHistory.h"
#include "platform/factory/PlatformFactory.h"
#include "platform/factory/SystemJournalFactory.h"
#include "platform/record/RecordFormat.h"
#include "service/RunLock.h"

namespace cobaltix::cli {

StepsSession::~StepsSession() = default;

std::unique_ptr<StepsSession> StepsSession::Open(const GlobalOptions& options, int& exit) {
  std::unique_ptr<Platform> platform = CreatePlatformOrTellWhy();
  if (!platform) {
    exit = kExitRecordingRefused;
    return nullptr;
  }
  std::unique_ptr<StepsSession> session(new StepsSession());
  session->m_simulated = platform->IsSimulated();
  session->m_journal = CreateSystemJournal(session->m_simulated);
  InProcessDriveSteps::Options steps{DefaultFirmwareFolder(), CUpdateHistory::PathFromEnvironment(session->m_simulated),
                                     kProgramName, session->m_simulated ? std::string() : kRunLockPath};
  (void)options;
  auto inProcess =
      std::make_unique<InProcessDriveSteps>(std::move(platform), *session->m_journal, std::move(steps), WrapForRecordingInto);
  session->m_inProcess = inProcess.get();
  session->m_steps = std::move(inProcess);
  return session;
}

Platform& StepsSession::Facts() { return m_inProcess != nullptr ? m_inProcess->CurrentPlatform() : *m_facts; }

std::string StepsSession::SerialHashOf(const std::string& serial) const {
  if (serial.empty()) return serial;
  return m_serialsHashed ? serial : record::SerialHash(serial);
}

bool StepsSession::LacksPrivilege() const { return m_inProcess != nullptr && !m_simulated && ::geteuid() != 0; }

}  // namespace cobaltix::cli
