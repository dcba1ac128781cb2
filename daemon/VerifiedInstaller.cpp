/*
 * Turns an installer handed in as a descriptor into a sealed in-memory copy whose signature has
 * been checked, and can start such a copy in a session of its own. The bytes are copied first,
 * then sealed, then checked, and the copy's descriptor is handed out only if all of that
 * succeeded. Nothing is kept between calls, so the work can run on a separate thread.
 */
#include "daemon/VerifiedInstaller.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "common/CUniqueFd.h"
#include "common/WriteAll.h"
#include "platform/IInstallerStarter.h"
#include "platform/linux/DetachedSpawn.h"
#include "server/CSignatureCheck.h"

namespace cobaltix {

namespace {

constexpr char kTextUnreadable[] = "the installer's descriptor cannot be read: ";
constexpr char kTextTooLarge[] = "larger than an installer may be";
constexpr char kTextSignatureUnreadable[] = "the signature's descriptor cannot be read or is too large";
constexpr char kTextMemoryFile[] = "the installer's copy cannot be made: ";
constexpr char kTextBadSignature[] = "the installer's signature does not hold: ";
constexpr char kTextNotStarted[] = "the installer could not be started";

// Copies everything readable from `from` (from offset 0 when it can seek) into `to`, up to
// max bytes; false with errno when reading or writing fails, with EFBIG when over max.
bool CopyAll(int from, int to, uint64_t max, std::string* into = nullptr) {
  char buffer[64 * 1024];
  uint64_t total = 0;
  off_t offset = 0;
  // A pipe or socket fails this probe and is read as a stream. For a file, pread keeps its own
  // offset and so neither depends on nor moves the position shared with the sender's descriptor.
  bool positional = ::lseek(from, 0, SEEK_CUR) >= 0;
  for (;;) {
    ssize_t n = positional ? ::pread(from, buffer, sizeof buffer, offset) : ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ESPIPE && positional) {
      positional = false;
      continue;
    }
    if (n < 0) return false;
    if (n == 0) return true;
    offset += n;
    total += static_cast<uint64_t>(n);
    // Counted before the chunk is stored, so nothing over the limit is written. Exactly max bytes
    // pass: with a limit of 1048576, 16 full chunks of 65536 are accepted and one more byte gives
    // EFBIG.
    if (total > max) {
      errno = EFBIG;
      return false;
    }
    if (into != nullptr) {
      into->append(buffer, static_cast<size_t>(n));
    } else if (!WriteAll(to, std::string_view(buffer, static_cast<size_t>(n)))) {
      return false;
    }
  }
}

}  // namespace

StepResult VerifiedInstaller::Seal(int installerFd, int signatureFd, const Trust& trust, int* sealed) {
  // Without MFD_ALLOW_SEALING the later request to add seals would be refused.
  CUniqueFd copy(::memfd_create(kProgramName, MFD_ALLOW_SEALING | MFD_CLOEXEC));
  if (!copy.Valid()) return StepResult(StepStatus::kFailed, kTextMemoryFile + std::string(std::strerror(errno)));
  const StepResult checked = CopyAndCheck(installerFd, signatureFd, trust, copy.Get());
  // Release hands ownership to the caller. On failure the copy is closed on return and *sealed
  // keeps the value it came with.
  if (checked.Succeeded()) *sealed = copy.Release();
  return checked;
}

StepResult VerifiedInstaller::CopyAndCheck(int installerFd, int signatureFd, const Trust& trust, int copy) {
  if (!CopyAll(installerFd, copy, kMaxInstallerBytes)) {
    // errno still holds the reason from CopyAll, so it is read before any other call can change
    // it.
    if (errno == EFBIG) return StepResult(StepStatus::kBadArgument, kTextTooLarge);
    return StepResult(StepStatus::kBadArgument, kTextUnreadable + std::string(std::strerror(errno)));
  }
  // Sealed before the check: from here on the bytes checked are the bytes that run.
  if (::fchmod(copy, 0700) != 0 ||
      ::fcntl(copy, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    return StepResult(StepStatus::kFailed, kTextMemoryFile + std::string(std::strerror(errno)));
  }
  std::string signature;
  // With a string to fill, the target descriptor is never used, hence -1.
  if (!CopyAll(signatureFd, -1, kMaxSignatureBytes, &signature)) {
    return StepResult(StepStatus::kBadArgument, kTextSignatureUnreadable);
  }
  const CSignatureCheck::Result check = CSignatureCheck::Verify(copy, signature, trust.publisher, trust.publisherCa);
  if (check != CSignatureCheck::Result::kValid) {
    return StepResult(StepStatus::kFailed, kTextBadSignature + std::string(CSignatureCheck::Describe(check)));
  }
  return status::kSuccess;
}

StepResult VerifiedInstaller::StartDetached(int sealed) {
  SpawnRequest request;
  request.execFd = sealed;
  // The same argument list as the systemd unit's command, so the installer is called alike
  // whichever way it starts.
  request.argv = {kProgramName, IInstallerStarter::kInstallerArgument};
  request.env = {kEnvironment};
  request.quietStdio = true;
  if (!SpawnDetached(request)) return StepResult(StepStatus::kFailed, kTextNotStarted);
  return status::kSuccess;
}

}  // namespace cobaltix
