/*
 * Checks the arguments of a call one by one: ids, digests, paths and file descriptors. Each check
 * returns an empty string when the argument is acceptable, else the text that says what is wrong.
 * Descriptors are judged by what fstat and fcntl report, so their content and file offset stay
 * untouched.
 */
#include "daemon/CallArguments.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "common/CCryptoApi.h"
#include "device/AtaTypes.h"
#include "service/InProcessDriveSteps.h"

namespace cobaltix {

namespace {

// Two digits a byte: the 32 bytes of a SHA-256 make 64.
constexpr size_t kSha256Digits = 2 * CCryptoApi::kSha256Bytes;
constexpr size_t kMaxDevicePathChars = kMaxPathChars - 1;
constexpr char kTextDriveId[] = "a drive id is this many hexadecimal digits: ";
constexpr char kTextDigest[] = "an image digest is this many hexadecimal digits: ";
constexpr char kTextPathNotAbsolute[] = "a device path starts with /";
constexpr char kTextPathTooLong[] = "a device path has at most this many characters: ";
constexpr char kTextNotRegular[] = "the recording's descriptor is not a regular file";
constexpr char kTextNotWritable[] = "the recording's descriptor is not open for writing";
constexpr char kTextNoDescriptor[] = "the recording's descriptor cannot be read: ";
constexpr char kTextInstallerNotRegular[] = "an installer or its signature is handed in as a regular file";
constexpr char kTextInstallerNotReadable[] = "an installer or its signature is handed in open for reading";
constexpr char kTextInstallerTooLarge[] = "an installer or its signature is larger than this many bytes: ";
constexpr char kTextInstallerNoDescriptor[] = "an installer's descriptor cannot be read: ";

// An empty text passes, so the callers compare the length as well.
bool IsHex(std::string_view text, bool lowerOnly) {
  return std::all_of(text.begin(), text.end(), [lowerOnly](char c) {
    // isdigit is undefined for negative values, which a plain char may hold.
    const auto u = static_cast<unsigned char>(c);
    return std::isdigit(u) || (c >= 'a' && c <= 'f') || (!lowerOnly && c >= 'A' && c <= 'F');
  });
}

}  // namespace

// Takes lower-case digits only, while ImageDigestProblem accepts both cases.
std::string DriveIdProblem(std::string_view id) {
  return id.size() == kDriveIdDigits && IsHex(id, true) ? std::string() : kTextDriveId + std::to_string(kDriveIdDigits);
}

std::string ImageDigestProblem(std::string_view sha256) {
  return sha256.size() == kSha256Digits && IsHex(sha256, false) ? std::string()
                                                                : kTextDigest + std::to_string(kSha256Digits);
}

std::string DevicePathProblem(std::string_view path) {
  // Tested for empty first, since front() needs at least one character.
  if (path.empty() || path.front() != '/') return kTextPathNotAbsolute;
  if (path.size() > kMaxDevicePathChars) return kTextPathTooLong + std::to_string(kMaxDevicePathChars);
  return {};
}

std::string RecordingFileProblem(int fd) {
  struct stat st {};
  // A negative fd does not reach fstat, so errno would be stale; EBADF is reported in its place.
  if (fd < 0 || ::fstat(fd, &st) != 0) return kTextNoDescriptor + std::string(std::strerror(fd < 0 ? EBADF : errno));
  if (!S_ISREG(st.st_mode)) return kTextNotRegular;
  // An O_PATH descriptor says O_RDONLY: refused with the read-only ones.
  const int flags = ::fcntl(fd, F_GETFL);
  // The access mode is a field and not a set of bits, and O_RDONLY is 0, so it is masked and
  // compared. Write-only and read-write both pass.
  if (flags < 0 || (flags & O_PATH) != 0 || (flags & O_ACCMODE) == O_RDONLY) return kTextNotWritable;
  return {};
}

std::string InstallerFileProblem(int fd, uint64_t maxBytes) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    return kTextInstallerNoDescriptor + std::string(std::strerror(fd < 0 ? EBADF : errno));
  }
  if (!S_ISREG(st.st_mode)) return kTextInstallerNotRegular;
  const int flags = ::fcntl(fd, F_GETFL);
  // O_PATH needs its own test here: its access mode reads as O_RDONLY, which would otherwise pass
  // as readable.
  if (flags < 0 || (flags & O_PATH) != 0 || (flags & O_ACCMODE) == O_WRONLY) return kTextInstallerNotReadable;
  // The sign is tested before the cast, which would turn a negative size into a huge one. With
  // maxBytes 100, a file of 100 bytes passes and one of 101 is refused.
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > maxBytes) {
    return kTextInstallerTooLarge + std::to_string(maxBytes);
  }
  return {};
}

}  // namespace cobaltix
