#pragma once
// What the wizard runs on; the program fills it from the environment, tests with their own.
#include <memory>
#include <string>

#include "app/CInstanceSocket.h"
#include "app/IDeviceMonitor.h"
#include "app/WizardMessages.h"
#include "platform/Platform.h"
#include "server/HttpClient.h"
#include "service/IDriveSteps.h"

namespace cobaltix {

class ISettings;
class IWebPageOpener;
class IProcessStarter;
class IInstallerStarter;

struct WizardOptions {
  // The facts the wizard reads itself (the mounted volumes); required.
  Platform* platform = nullptr;
  // Every step that touches a drive: list, check, update (lock and run inside it); required.
  IDriveSteps* steps = nullptr;
  ISettings* settings = nullptr;  // required
  std::string instanceName = kInstanceName;
  IWebPageOpener* webPageOpener = nullptr;    // Detail on the self-update page
  IProcessStarter* processStarter = nullptr;  // starts the verified installer
  // Set: the verified installer is handed to it instead (the system service, which checks it
  // again and starts it as root).
  IInstallerStarter* installerStarter = nullptr;
  // Hot-plug source; none: volume polling alone notices changes.
  std::unique_ptr<IDeviceMonitor> monitor;
  int pollPeriodMs = kDevicePollPeriodMs;
  int progressPeriodMs = kProgressPeriodMs;
  // Server waits and the temporary folder of the version check and installer download.
  HTTP_TIMING httpTiming;
  std::string tempFolder;  // empty: $TMPDIR or /tmp
  // The version the check compares with; empty: the version this program was built as.
  std::string ownFileVersion;
};

}  // namespace cobaltix
