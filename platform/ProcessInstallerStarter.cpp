/*
 * Hands the installer's descriptor and name to the process starter with the self-update argument,
 * and turns a false answer into kFailed with a fixed text.
 */
#include "platform/ProcessInstallerStarter.h"

namespace cobaltix {

namespace {
constexpr char kTextNotStarted[] = "the installer could not be started";
}

StepResult ProcessInstallerStarter::StartInstaller(int installerFd, int, const std::string& name) {
  if (m_starter.StartDetached(installerFd, name, {kInstallerArgument})) return status::kSuccess;
  return StepResult(StepStatus::kFailed, kTextNotStarted);
}

}  // namespace cobaltix
