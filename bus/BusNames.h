#pragma once
// The names of the service on the system bus, shared by cobaltixd and its clients.
#include <string>

#include "common/StatusCodes.h"

namespace cobaltix::bus {

inline constexpr char kServiceName[] = "com.valdren.Cobaltix1";
inline constexpr char kObjectPath[] = "/com/valdren/Cobaltix1";
inline constexpr char kInterface[] = "com.valdren.Cobaltix1";

// Methods (each answers one JSON document as a string, DriveStepsJson.h).
inline constexpr char kListDrives[] = "ListDrives";          // () -> s
inline constexpr char kCheckDrive[] = "CheckDrive";          // (s id) -> s
inline constexpr char kUpdateDrive[] = "UpdateDrive";        // (s id, s sha256) -> s, when the run has ended
inline constexpr char kReadHistory[] = "ReadHistory";        // () -> s
inline constexpr char kIdentifyDisk[] = "IdentifyDisk";      // (s devicePath) -> s
inline constexpr char kRecordInto[] = "RecordInto";          // (h fd, b keepSerial) -> ()
inline constexpr char kStartInstaller[] = "StartInstaller";  // (h installer, h signature) -> (), once started
// Progress of the run, with PropertiesChanged, and its end.
inline constexpr char kPropertyState[] = "State";                  // s: idle, updating
inline constexpr char kPropertyPercentage[] = "Percentage";        // u
inline constexpr char kPropertyBytesSent[] = "BytesSent";          // t
inline constexpr char kPropertyBytesTotal[] = "BytesTotal";        // t
inline constexpr char kSignalUpdateFinished[] = "UpdateFinished";  // (s outcome, i status, s detail, s end)

// The polkit actions the methods are checked against.
inline constexpr char kActionList[] = "com.valdren.cobaltix.list-drives";  // list and check
inline constexpr char kActionUpdate[] = "com.valdren.cobaltix.update";
inline constexpr char kActionIdentify[] = "com.valdren.cobaltix.identify";  // any disk
inline constexpr char kActionHistory[] = "com.valdren.cobaltix.history";
inline constexpr char kActionInstall[] = "com.valdren.cobaltix.install";  // the self-update's installer

// The D-Bus error of each StepStatus, and back.
inline constexpr char kErrorBusy[] = "com.valdren.Cobaltix1.Error.Busy";
inline constexpr char kErrorNotAuthorized[] = "com.valdren.Cobaltix1.Error.NotAuthorized";
inline constexpr char kErrorNoSuchDrive[] = "com.valdren.Cobaltix1.Error.NoSuchDrive";
inline constexpr char kErrorImageMismatch[] = "com.valdren.Cobaltix1.Error.ImageMismatch";
inline constexpr char kErrorFailed[] = "com.valdren.Cobaltix1.Error.Failed";
inline constexpr char kErrorBadArgument[] = "com.valdren.Cobaltix1.Error.BadArgument";

const char* ErrorNameOf(StepStatus code);
StepStatus StepStatusOf(const std::string& errorName);

}  // namespace cobaltix::bus
