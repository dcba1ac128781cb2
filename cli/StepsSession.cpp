#include "cli/StepsSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>

#include "bus/BusDriveSteps.h"
#include "cli/FirmwareCheck.h"
#include "common/ProgramFolder.h"
#include "firmware/CUpdateHistory.h"
#include "platform/factory/PlatformFactory.h"
#include "platform/factory/SystemJournalFactory.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/record/RecordFormat.h"
#include "service/RunLock.h"

namespace cobaltix::cli {

namespace {

constexpr char kTextDirectNeedsRoot[] =
    "cobaltix-cli: --direct runs the drive steps in this program and needs root; without it the Cobaltix service "
    "takes them";

}  // namespace

StepsSession::~StepsSession() = default;

std::unique_ptr<StepsSession> StepsSession::Open(const GlobalOptions& options, int& exit) {
  if (!SimulatedByEnvironment() && !options.direct) return OpenClient(options, exit);
  std::unique_ptr<Platform> platform = CreatePlatformOrTellWhy();
  if (!platform) {
    exit = kExitRecordingRefused;
    return nullptr;
  }
  std::unique_ptr<StepsSession> session(new StepsSession());
  session->m_simulated = platform->IsSimulated();
  if (!session->m_simulated && ::geteuid() != 0) {
    std::fprintf(stderr, "%s\n", kTextDirectNeedsRoot);
    exit = kExitUsage;
    return nullptr;
  }
  session->m_journal = CreateSystemJournal(session->m_simulated);
  InProcessDriveSteps::Options steps{DefaultFirmwareFolder(), CUpdateHistory::PathFromEnvironment(session->m_simulated),
                                     kProgramName, session->m_simulated ? std::string() : kRunLockPath};
  auto inProcess =
      std::make_unique<InProcessDriveSteps>(std::move(platform), *session->m_journal, std::move(steps), MakeRecorder);
  session->m_inProcess = inProcess.get();
  session->m_steps = std::move(inProcess);
  return session;
}

std::unique_ptr<StepsSession> StepsSession::OpenClient(const GlobalOptions& options, int& exit) {
  // The real drives are the service's: it asks polkit, and runs the steps as root. A
  // recording is the service's to write, into the file this program made.
  ::unsetenv(record::kRecordVariable);
  ::unsetenv(record::kRecordSerialVariable);
  std::unique_ptr<StepsSession> session(new StepsSession());
  session->m_agent = std::make_unique<TtyAgent>();
  auto client = std::make_unique<BusDriveSteps>();
  StepResult ready = client->Connect();
  if (ready.Succeeded() && !options.recordFile.empty()) {
    const int fd = ::open(options.recordFile.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    ready = fd < 0 ? StepResult(StepStatus::kBadArgument, options.recordFile + ": " + std::strerror(errno))
                   : client->RecordInto(fd, options.recordSerial);
    if (fd >= 0) ::close(fd);
  }
  if (ready.Failed()) {
    std::fprintf(stderr, "cobaltix-cli: %s\n", ready.detail().c_str());
    exit = kExitStepRefused;
    return nullptr;
  }
  session->m_steps = std::move(client);
  session->m_facts = CreateLinuxPlatform();
  session->m_serialsHashed = ::geteuid() != 0;
  return session;
}

Platform& StepsSession::Facts() { return m_inProcess != nullptr ? m_inProcess->CurrentPlatform() : *m_facts; }

std::string StepsSession::SerialHashOf(const std::string& serial) const {
  if (serial.empty()) return serial;
  return m_serialsHashed ? serial : record::SerialHash(serial);
}

}  // namespace cobaltix::cli
