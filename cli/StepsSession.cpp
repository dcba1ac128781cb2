#include "cli/StepsSession.h"

#include <unistd.h>

#include <cstdio>

#include "bus/BusDriveSteps.h"
#include "cli/FirmwareCheck.h"
#include "common/ProgramFolder.h"
#include "firmware/CUpdateHistory.h"
#include "platform/factory/PlatformFactory.h"
#include "platform/factory/SystemJournalFactory.h"
#include "platform/record/RecordFormat.h"
#include "service/RunLock.h"

namespace cobaltix::cli {

namespace {

constexpr char kTextDirectNeedsRoot[] =
    "cobaltix-cli: --direct runs the drive steps in this program and needs root; without it the Cobaltix service "
    "takes them";
constexpr char kTextRecordNeedsDirect[] =
    "cobaltix-cli: recording a run of real drives needs --direct (as root); the service does not record";

}  // namespace

StepsSession::~StepsSession() = default;

std::unique_ptr<StepsSession> StepsSession::Open(const GlobalOptions& options, int& exit) {
  std::unique_ptr<Platform> platform = CreatePlatformOrTellWhy();
  if (!platform) {
    exit = kExitRecordingRefused;
    return nullptr;
  }
  std::unique_ptr<StepsSession> session(new StepsSession());
  session->m_simulated = platform->IsSimulated();
  if (!session->m_simulated && !options.direct) {
    // The real drives are the service's: it asks polkit, and runs the steps as root.
    if (!options.recordFile.empty()) {
      std::fprintf(stderr, "%s\n", kTextRecordNeedsDirect);
      exit = kExitUsage;
      return nullptr;
    }
    session->m_agent = std::make_unique<TtyAgent>();
    auto client = std::make_unique<BusDriveSteps>();
    if (const StepResult connected = client->Connect(); connected.Failed()) {
      std::fprintf(stderr, "cobaltix-cli: %s\n", connected.detail().c_str());
      exit = kExitStepRefused;
      return nullptr;
    }
    session->m_steps = std::move(client);
    session->m_facts = std::move(platform);
    session->m_serialsHashed = ::geteuid() != 0;
    return session;
  }
  if (!session->m_simulated && ::geteuid() != 0) {
    std::fprintf(stderr, "%s\n", kTextDirectNeedsRoot);
    exit = kExitUsage;
    return nullptr;
  }
  session->m_journal = CreateSystemJournal(session->m_simulated);
  InProcessDriveSteps::Options steps{DefaultFirmwareFolder(), CUpdateHistory::PathFromEnvironment(session->m_simulated),
                                     kProgramName, session->m_simulated ? std::string() : kRunLockPath};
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


}  // namespace cobaltix::cli
