#pragma once
// The self-update's installer as the service starts it: the caller's bytes are copied into
// a sealed memory file, the copy's detached signature is checked against the system's
// settings (never the caller's), and that same memory file is what starts, with "-P".
// Nothing the caller does to its file after the copy can change what runs.
#include <cstdint>
#include <string>

#include "common/ISettings.h"
#include "common/Result.h"

namespace cobaltix {

class VerifiedInstaller {
 public:
  // Far above any installer of this program (tens of MiB), and small enough that the copy,
  // which lives in memory until the installer ends, cannot crowd the machine.
  static constexpr uint64_t kMaxInstallerBytes = 256ull * 1024 * 1024;
  static constexpr uint64_t kMaxSignatureBytes = 1 << 20;
  // argv[0] of the installer, and the name of its copy.
  static constexpr const char* kProgramName = "cobaltix-installer";
  // The installer's whole environment: nothing of the service's or the caller's.
  static constexpr const char* kEnvironment = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

  // What a signature is checked against, read from the settings when a start begins.
  struct Trust {
    std::string publisher;
    std::string publisherCa;
  };

  explicit VerifiedInstaller(const ISettings& settings) : m_settings(settings) {}

  Trust TrustNow() const { return {m_settings.Publisher(), m_settings.PublisherCa()}; }

  // Copies and checks: on success *sealed is the sealed copy (the caller closes it).
  // kBadArgument: a descriptor unreadable or too large; kFailed: the signature does not hold
  // or the copy could not be made. Reads the descriptors to their end, so it runs on a
  // thread of its own, which needs nothing of the service's.
  static StepResult Seal(int installerFd, int signatureFd, const Trust& trust, int* sealed);

  // Starts a sealed copy in a new session of its own, not waited for: where no service
  // manager runs, nothing ends it with the service.
  static StepResult StartDetached(int sealed);

 private:
  static StepResult CopyAndCheck(int installerFd, int signatureFd, const Trust& trust, int copy);

  const ISettings& m_settings;
};

}  // namespace cobaltix
