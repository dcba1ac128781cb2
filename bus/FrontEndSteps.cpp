/*
 * Decides where a front end's drive steps run and builds what they need: a bus client with a local
 * platform for facts, or an in-process engine over the platform chosen from the environment. Open
 * makes that choice first and then starts any recording, so the recording request goes to
 * whichever steps were built. A failure at any stage returns null and discards the half-built
 * object.
 */
#include "bus/FrontEndSteps.h"

#include <unistd.h>

#include <cstdlib>

#include "common/CUniqueFd.h"
#include "common/ProgramFolder.h"
#include "firmware/CUpdateHistory.h"
#include "platform/factory/PlatformFactory.h"
#include "platform/factory/SystemJournalFactory.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/record/RecordFormat.h"
#include "platform/record/RecordingFile.h"
#include "service/RunLock.h"

namespace cobaltix {

namespace {

constexpr char kTextDirectNeedsRoot[] =
    "--direct runs the drive steps in this program and needs root; without it the Cobaltix service takes them";
constexpr char kTextReplayNotRecorded[] =
    "a replay is not recorded again (it answers from its recording alone; copy that file instead)";
constexpr char kSerialKept[] = "1";

// An unset variable and an empty one look the same to callers.
std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

FrontEndSteps::~FrontEndSteps() = default;

// A simulation set in the environment wins over the request: the steps then run here whether or
// not direct is set.
bool FrontEndSteps::ThroughService(const StepsRequest& request) { return !request.direct && !SimulatedByEnvironment(); }

std::unique_ptr<InProcessDriveSteps> FrontEndSteps::MakeInProcess(std::unique_ptr<Platform> platform,
                                                                  ISystemJournal& journal, std::string program,
                                                                  std::string historyPath) {
  // Read before platform is moved into the steps below; after the move the pointer is null.
  const bool simulated = platform->IsSimulated();
  InProcessDriveSteps::Options options{DefaultFirmwareFolder(), std::move(historyPath), std::move(program),
                                       simulated ? std::string() : kRunLockPath};
  return std::make_unique<InProcessDriveSteps>(std::move(platform), journal, std::move(options), MakeRecorder);
}

// failed is written only when null is returned.
std::unique_ptr<FrontEndSteps> FrontEndSteps::Open(const StepsRequest& request, StepResult& failed) {
  std::unique_ptr<FrontEndSteps> opened(new FrontEndSteps());
  if (ThroughService(request)) {
    opened->OpenClient(request.interactive);
  } else if (StepResult made = opened->OpenInProcess(request); made.Failed()) {
    failed = made;
    return nullptr;
  }
  std::string recordFile = request.recordFile;
  bool recordSerial = request.recordSerial;
  // The file and the serial choice come from the same source: without a file in the request, its
  // recordSerial is replaced by the variable, which counts only when it is exactly "1".
  if (recordFile.empty()) {
    recordFile = Variable(record::kRecordVariable);
    recordSerial = Variable(record::kRecordSerialVariable) == kSerialKept;
  }
  if (recordFile.empty()) return opened;
  // Checked before OpenTarget, which creates or empties the file it is given.
  if (ReplayByEnvironment()) {
    failed = StepResult(StepStatus::kBadArgument, kTextReplayNotRecorded);
    return nullptr;
  }
  CUniqueFd fd;
  if (const RecordResult target = RecordingFile::OpenTarget(recordFile, fd); target.Failed()) {
    failed = target.As(StepStatus::kBadArgument);
    return nullptr;
  }
  // Through the service this is the first call, so an unreachable bus shows up here; without a
  // recording it shows up at the first step.
  if (StepResult recording = opened->Steps().RecordInto(fd.Get(), recordSerial); recording.Failed()) {
    failed = recording;
    return nullptr;
  }
  opened->m_recordFile = recordFile;
  return opened;
}

StepResult FrontEndSteps::OpenInProcess(const StepsRequest& request) {
  std::unique_ptr<Platform> platform;
  if (const RecordResult chosen = ChoosePlatformFromEnvironment(platform); chosen.Failed()) {
    return chosen.As(StepStatus::kBadArgument);
  }
  m_simulated = platform->IsSimulated();
  // Only real drives need root; a simulated platform passes for any user.
  if (!m_simulated && ::geteuid() != 0) return StepResult(StepStatus::kBadArgument, kTextDirectNeedsRoot);
  // The steps take the journal by reference, so it is created first and kept in a member that
  // outlives them.
  m_journal = CreateSystemJournal(m_simulated);
  auto steps =
      MakeInProcess(std::move(platform), *m_journal, request.program, CUpdateHistory::PathFromEnvironment(m_simulated));
  // Taken before the move, since m_steps knows the object only as IDriveSteps. It owns nothing.
  m_inProcess = steps.get();
  m_steps = std::move(steps);
  return status::kSuccess;
}

void FrontEndSteps::OpenClient(bool interactive) {
  // The service's client connects at its first call; until then nothing can fail here.
  auto client = std::make_unique<BusDriveSteps>(CSdBusApi::Instance(), interactive);
  m_client = client.get();
  m_steps = std::move(client);
  // Facts() dereferences this whenever there are no in-process steps, so it must be set here.
  m_facts = CreateLinuxPlatform();
}

}  // namespace cobaltix
