#pragma once
// The self-update's installer as the service starts it: the caller's bytes are copied into
// a sealed memory file, the copy's detached signature is checked against the system's
// settings (never the caller's), and that same memory file is started with "-P" in a new
// session. Nothing the caller does to its file after the copy can change what runs.
#include <cstdint>

#include "common/ISettings.h"
#include "common/Result.h"

namespace cobaltix {

class VerifiedInstaller {
 public:
  // The download's own limit: no larger installer can have been downloaded.
  static constexpr uint64_t kMaxInstallerBytes = UINT32_MAX;
  static constexpr uint64_t kMaxSignatureBytes = 1 << 20;

  explicit VerifiedInstaller(const ISettings& settings) : m_settings(settings) {}

  // kBadArgument: a descriptor unreadable or too large; kFailed: the signature does not hold
  // or the start failed. The installer is not waited for.
  StepResult Start(int installerFd, int signatureFd) const;

 private:
  // copy: the empty memory file the installer is copied into, sealed, checked and started from.
  StepResult CheckAndStart(int installerFd, int signatureFd, int copy) const;

  const ISettings& m_settings;
};

}  // namespace cobaltix
