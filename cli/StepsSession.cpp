#include "cli/StepsSession.h"

#include <unistd.h>

#include <cstdio>

#include "cli/FirmwareCheck.h"
#include "platform/record/RecordFormat.h"

namespace cobaltix::cli {

StepsSession::~StepsSession() = default;

int StepsSession::ExitFor(const StepResult& failed) {
  // What this run was asked to do cannot be done: as for any usage error. The rest is a
  // step the drives' owner refused (busy, not authorized, no service).
  return failed.code() == StepStatus::kBadArgument ? kExitUsage : kExitStepRefused;
}

std::unique_ptr<StepsSession> StepsSession::Open(const GlobalOptions& options, int& exit) {
  const StepsRequest request{kProgramName, options.direct, options.recordFile, options.recordSerial,
                             options.askPassword};
  std::unique_ptr<StepsSession> session(new StepsSession());
  const bool throughService = FrontEndSteps::ThroughService(request);
  // Before the first call: a recording asked of the service is already checked by polkit.
  if (throughService && options.askPassword) session->m_agent = std::make_unique<TtyAgent>();
  StepResult failed;
  session->m_steps = FrontEndSteps::Open(request, failed);
  if (!session->m_steps) {
    std::fprintf(stderr, "cobaltix-cli: %s\n", failed.detail().c_str());
    exit = ExitFor(failed);
    return nullptr;
  }
  session->m_serialsHashed = throughService && ::geteuid() != 0;
  return session;
}

std::string StepsSession::SerialHashOf(const std::string& serial) const {
  if (serial.empty()) return serial;
  return m_serialsHashed ? serial : record::SerialHash(serial);
}

}  // namespace cobaltix::cli
