#pragma once
// Status codes of the device, update and download subsystems. Each subsystem has its own
// type, so that a code of one cannot be passed where another is meant, but the numbers are
// the designed ones: a code is a success exactly when code % 100 == 0; callers test only that.
#include <concepts>
#include <iosfwd>

namespace cobaltix {

// The device layer: channel, ATA commands, volume lock.
enum class DeviceStatus : int {
  kSuccess = 0,
  kNoMemory = 3,           // bounce buffer allocation failed
  kDeviceRejected = 4,     // ERR/DRQ in Status, or CHECK CONDITION on SAT
  kOpenFailed = 5,         // opening the device path failed
  kPassThroughFailed = 7,  // direct path: the pass-through request failed
  kVolumeLockFailed = 8,   // volume unmount/exclusive hold failed 10 times
  kSatFailed = 255,        // SAT path: any failure other than CHECK CONDITION
};

// The update run and its image transfer; the last two digits tell the kind of failure.
enum class UpdateStatus : int {
  kSuccess = 0,
  kOpenFailed = 5,       // the transfer could not open the device path
  kDeviceChanged = 255,  // re-open/identify failed, or the drive is not the chosen one
  kImageRead = 6000,     // a success: the image is in memory
  kImageNoMemory = 6003,
  kImageBad = 6005,
  kIdentifyBefore = 6006,
  kDownloadFailed = 6009,
  kIdentifyAfter = 6010,
};

// The HTTP download client and its users.
enum class HttpStatus : int {
  kSuccess = 0,
  kCancelled = 2,      // cancelled by the user
  kConnectFailed = 3,  // session/connection setup failed
  kRequestFailed = 5,  // request, response or body read failed
  kFileFailed = 6,     // local file could not be created or written
};

// Binding a system library at run time (libudev, libsystemd, libcrypto, libblkid).
enum class LibraryStatus : int {
  kSuccess = 0,
  kLibraryMissing = 1,   // the library could not be opened
  kFunctionMissing = 2,  // the library lacks a function the table needs
  kCallFailed = 3,       // the library is loaded but a call into it failed
};

// Recordings of a run: creating the file one goes to, and reading one back.
enum class RecordStatus : int {
  kSuccess = 0,
  kFileFailed = 6,  // the file could not be created, or not be read
  kNoHeader = 11,   // the text does not start with a recording header
  kBadLine = 12,    // a line is no JSON object, or not one this program reads
};

// The drive steps as the front ends ask for them, in-process or through the service: what
// kept a step from being taken at all (the step's own device or update code says the rest).
enum class StepStatus : int {
  kSuccess = 0,
  kBusy = 1,           // another run or step holds the drives (another caller, or --direct)
  kNotAuthorized = 2,  // the system's policy refused the caller
  kNoSuchDrive = 3,    // the drive id names no drive attached now
  kImageMismatch = 4,  // the image's SHA-256 is not the one the catalogue names now
  kUnavailable = 5,    // the service could not be reached, or went away
  kFailed = 6,         // the step could not be taken (no image, unreadable history, ...)
  kBadArgument = 7,    // an argument the step cannot take (a descriptor, a path)
};

template <typename T>
concept StatusCode = std::same_as<T, DeviceStatus> || std::same_as<T, UpdateStatus> || std::same_as<T, HttpStatus> ||
    std::same_as<T, LibraryStatus> || std::same_as<T, RecordStatus> || std::same_as<T, StepStatus>;

template <StatusCode Code>
constexpr int ToInt(Code code) {
  return static_cast<int>(code);
}

std::ostream& operator<<(std::ostream& out, DeviceStatus code);
std::ostream& operator<<(std::ostream& out, UpdateStatus code);
std::ostream& operator<<(std::ostream& out, HttpStatus code);
std::ostream& operator<<(std::ostream& out, LibraryStatus code);
std::ostream& operator<<(std::ostream& out, RecordStatus code);
std::ostream& operator<<(std::ostream& out, StepStatus code);

namespace status {

// Zero, the plain success of every subsystem: compares equal to, and converts to, the
// success code of whichever subsystem it meets.
struct AnySuccess {
  template <StatusCode Code>
  constexpr operator Code() const {  // NOLINT: meant to convert implicitly
    return static_cast<Code>(0);
  }
};
inline constexpr AnySuccess kSuccess{};

inline constexpr DeviceStatus kNoMemory = DeviceStatus::kNoMemory;
inline constexpr DeviceStatus kDeviceRejected = DeviceStatus::kDeviceRejected;
inline constexpr DeviceStatus kOpenFailed = DeviceStatus::kOpenFailed;
inline constexpr DeviceStatus kPassThroughFailed = DeviceStatus::kPassThroughFailed;
inline constexpr DeviceStatus kVolumeLockFailed = DeviceStatus::kVolumeLockFailed;
inline constexpr DeviceStatus kSatFailed = DeviceStatus::kSatFailed;

inline constexpr UpdateStatus kDeviceChanged = UpdateStatus::kDeviceChanged;
inline constexpr UpdateStatus kImageRead = UpdateStatus::kImageRead;
inline constexpr UpdateStatus kImageNoMemory = UpdateStatus::kImageNoMemory;
inline constexpr UpdateStatus kImageBad = UpdateStatus::kImageBad;
inline constexpr UpdateStatus kIdentifyBefore = UpdateStatus::kIdentifyBefore;
inline constexpr UpdateStatus kDownloadFailed = UpdateStatus::kDownloadFailed;
inline constexpr UpdateStatus kIdentifyAfter = UpdateStatus::kIdentifyAfter;

inline constexpr HttpStatus kCancelled = HttpStatus::kCancelled;
inline constexpr HttpStatus kConnectFailed = HttpStatus::kConnectFailed;
inline constexpr HttpStatus kRequestFailed = HttpStatus::kRequestFailed;
inline constexpr HttpStatus kFileFailed = HttpStatus::kFileFailed;

inline constexpr LibraryStatus kLibraryMissing = LibraryStatus::kLibraryMissing;
inline constexpr LibraryStatus kFunctionMissing = LibraryStatus::kFunctionMissing;
inline constexpr LibraryStatus kCallFailed = LibraryStatus::kCallFailed;

constexpr bool Succeeded(int code) { return code % 100 == 0; }
constexpr bool Failed(int code) { return code % 100 != 0; }
template <StatusCode Code>
constexpr bool Succeeded(Code code) {
  return Succeeded(ToInt(code));
}
template <StatusCode Code>
constexpr bool Failed(Code code) {
  return Failed(ToInt(code));
}

}  // namespace status

template <StatusCode Code>
constexpr bool operator==(Code code, status::AnySuccess) {
  return ToInt(code) == 0;
}

}  // namespace cobaltix
