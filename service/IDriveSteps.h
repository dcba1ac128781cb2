#pragma once
// The drive steps both front ends take: list the supported drives, check one against the
// catalogue, update one, read the history, identify any disk, record into a file. Two
// implementations: InProcessDriveSteps runs the engine in the calling program (the
// simulated and replayed layers, `--direct`, and the service itself), BusDriveSteps asks
// the system service over D-Bus, which runs the same in-process steps as root.
//
// Every step answers a StepResult: success, or what kept the step from being taken (busy,
// not authorized, no such drive, image mismatch, service unreachable). How a step that was
// taken went is in its out value (a check's outcome, an update's end).
#include <functional>
#include <string>

#include "common/Result.h"
#include "service/DriveStepTypes.h"

namespace cobaltix {

class IDriveSteps {
 public:
  using ProgressCallback = std::function<void(const UpdateProgress& progress)>;

  virtual ~IDriveSteps() = default;

  // The supported drives attached now, and every USB disk the walk saw.
  virtual StepResult ListDrives(DriveList& list) = 0;
  // The drive named by id against the catalogue, read afresh.
  virtual StepResult CheckDrive(const std::string& id, DriveCheck& check) = 0;
  // Updates the drive named by id with the catalogue's image for it. imageSha256 is the
  // image the caller showed the user (DriveCheck::imageSha256): the catalogue is read again
  // and an image with another digest is refused (kImageMismatch) before any volume is
  // touched. Blocks until the run has ended; onProgress is called about every pollInterval
  // while it runs, on the calling thread. Once started the run cannot be cancelled.
  virtual StepResult UpdateDrive(const std::string& id, const std::string& imageSha256,
                                 const ProgressCallback& onProgress, UpdateEnd& end) = 0;
  // The update history, newest first.
  virtual StepResult ReadHistory(HistoryListing& history) = 0;
  // IDENTIFY DEVICE on any disk (not only supported drives).
  virtual StepResult IdentifyDisk(const std::string& devicePath, DiskIdentity& identity) = 0;
  // From now on every step's device exchanges are recorded into fd (a file the caller
  // opened; the steps take their own copy of the descriptor). keepSerial keeps serial
  // numbers in the recording.
  virtual StepResult RecordInto(int fd, bool keepSerial) = 0;
};

}  // namespace cobaltix
