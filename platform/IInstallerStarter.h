#pragma once
// Starts the self-update's installer once its detached signature was checked, without
// waiting for it. Two ways: the program starts the descriptor it checked itself (simulated
// and replayed layers, root runs), or the system service is handed both descriptors, checks
// the signature again against the system's settings and starts its own sealed copy.
#include <string>

#include "common/Result.h"

namespace cobaltix {

class IInstallerStarter {
 public:
  // The argument that tells the installer it was started by the program's self-update.
  static constexpr const char* kInstallerArgument = "-P";

  virtual ~IInstallerStarter() = default;
  // installerFd: the checked installer, readable from offset 0; signatureFd: its detached
  // signature; name: argv[0]. Success once the installer started; kNotAuthorized, kFailed
  // (a bad signature) or kBadArgument (unreadable, too large) with a detail otherwise.
  virtual StepResult StartInstaller(int installerFd, int signatureFd, const std::string& name) = 0;
};

}  // namespace cobaltix
