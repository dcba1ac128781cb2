#pragma once
// The installer started by this program itself, from the very descriptor it checked, with
// the process starter it is given (the signature descriptor is not needed again).
#include "platform/IInstallerStarter.h"
#include "platform/IProcessStarter.h"

namespace cobaltix {

class ProcessInstallerStarter : public IInstallerStarter {
 public:
  explicit ProcessInstallerStarter(IProcessStarter& starter) : m_starter(starter) {}
  StepResult StartInstaller(int installerFd, int signatureFd, const std::string& name) override;

 private:
  IProcessStarter& m_starter;
};

}  // namespace cobaltix
