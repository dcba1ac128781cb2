#pragma once
// The drive steps asked of cobaltixd on the system bus (activating it when it is not
// running). Each step is one method call; the service checks the caller with polkit, so a
// call may wait while the user authenticates. The update waits for the run's end, reading
// the service's progress properties meanwhile. sd-bus is loaded at run time (CSdBusApi).
#include <mutex>
#include <string>

#include "platform/IInstallerStarter.h"
#include "platform/linux/CSdBusApi.h"
#include "service/IDriveSteps.h"

namespace cobaltix {

class BusDriveSteps : public IDriveSteps, public IInstallerStarter {
 public:
  // interactive: polkit may ask the user for a password for a call (the calls carry
  // ALLOW_INTERACTIVE_AUTHORIZATION); without it a call that needs one is refused at once.
  explicit BusDriveSteps(CSdBusApi& api = CSdBusApi::Instance(), bool interactive = true);
  ~BusDriveSteps() override;
  BusDriveSteps(const BusDriveSteps&) = delete;
  BusDriveSteps& operator=(const BusDriveSteps&) = delete;

  // Connects to the system bus; kUnavailable with why when there is none.
  StepResult Connect();

  StepResult ListDrives(DriveList& list) override;
  StepResult CheckDrive(const std::string& id, DriveCheck& check) override;
  StepResult UpdateDrive(const std::string& id, const std::string& imageSha256, const ProgressCallback& onProgress,
                         UpdateEnd& end) override;
  StepResult ReadHistory(HistoryListing& history) override;
  StepResult IdentifyDisk(const std::string& devicePath, DiskIdentity& identity) override;
  StepResult RecordInto(int fd, bool keepSerial) override;
  // Hands both descriptors to the service, which copies, checks and starts the installer.
  StepResult StartInstaller(int installerFd, int signatureFd, const std::string& name) override;

 private:
  StepResult ConnectLocked();
  // Calls a method that answers one JSON string (no argument, or one string).
  StepResult CallForJson(const char* member, const char* argument, std::string& json);
  // Calls a method that takes a descriptor and one more value (of types) and answers nothing.
  StepResult CallWithFds(const char* member, const char* types, int fd, int second);
  StepResult FromError(const SdBusError& error, const char* member) const;
  void ReadProgress(UpdateProgress& progress);

  CSdBusApi& m_api;
  // One connection is not to be used from two threads at once (the wizard's update worker and
  // its window): every use of it holds this lock. A front end does not scan during an update,
  // so nothing waits on it for long.
  std::mutex m_mutex;
  sd_bus* m_bus = nullptr;
  const bool m_interactive;
};

}  // namespace cobaltix
