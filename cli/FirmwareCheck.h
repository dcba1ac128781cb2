#pragma once
// The check both `check` and `update` begin with: scan for the supported drives and, for
// exactly one, look it up in the firmware catalogue beside the program.
#include <string>

#include "cli/FirmwareReport.h"
#include "cli/StepsSession.h"

namespace cobaltix::cli {

// Exit statuses of `check` and `update` (0 is success and 1 a usage error, as for every command).
inline constexpr int kExitAlreadyLatest = 10;
inline constexpr int kExitNoUpdate = 11;
inline constexpr int kExitNotSupported = 12;
inline constexpr int kExitSeveralDevices = 13;
inline constexpr int kExitNoDevice = 14;
inline constexpr int kExitOnBattery = 15;
inline constexpr int kExitLockFailed = 16;
inline constexpr int kExitUpdateFailed = 17;
inline constexpr int kExitImageUnusable = 18;  // the catalogue's image cannot be sent (6005)
inline constexpr int kExitStepRefused = 19;    // busy, not authorized, no service, image changed

// Texts of the command line that the wizard shows as a page rather than a message.
inline constexpr char kTextUpdateAvailable[] = "New firmware is available for this device.";

struct FirmwareCheck {
  int exitStatus = kExitNoDevice;  // 0 when an image applies
  bool imageFound = false;
  std::string driveId;         // the one device, when there is exactly one
  std::string imageSha256;     // when an image applies: the digest the update names
  std::string newestRevision;  // when an image applies: the revision it installs
  FirmwareReport report;       // what to tell when the run ends here
};

FirmwareCheck CheckFirmware(StepsSession& session);

// The report of a step that could not be taken at all (busy, refused, no service).
FirmwareReport RefusedReport(const StepResult& refused);

}  // namespace cobaltix::cli
