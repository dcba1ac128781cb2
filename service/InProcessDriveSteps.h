#pragma once
// The drive steps run by the engine in this program: the simulated and replayed layers,
// `cobaltix-cli --direct`, and the service itself, which answers its callers with these.
// Every step holds the drives for its duration, first within the program (a second step
// while one runs is told busy, so that no two steps interleave command blocks) and then
// between programs through the run lock file (the service and `--direct` share it).
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/AtaTypes.h"
#include "platform/ISystemJournal.h"
#include "platform/Platform.h"
#include "service/IDriveSteps.h"
#include "service/RunLock.h"

namespace cobaltix {

class InProcessDriveSteps : public IDriveSteps {
 public:
  // Makes a recorder over a platform (which stays the steps') writing into fd (a copy of it);
  // a failure says why.
  using RecordingWrapper =
      std::function<RecordResult(Platform& inner, int fd, bool keepSerial, std::unique_ptr<Platform>& recording)>;

  struct Options {
    std::string firmwareFolder;  // the catalogue and images
    std::string historyPath;     // empty: no history kept
    std::string program;         // the front end's name in the history
    std::string lockPath;        // empty: no lock between programs (simulated layers)
  };

  InProcessDriveSteps(std::unique_ptr<Platform> platform, ISystemJournal& journal, Options options,
                      RecordingWrapper wrapForRecording = {});
  ~InProcessDriveSteps() override;
  InProcessDriveSteps(const InProcessDriveSteps&) = delete;
  InProcessDriveSteps& operator=(const InProcessDriveSteps&) = delete;

  StepResult ListDrives(DriveList& list) override;
  StepResult CheckDrive(const std::string& id, DriveCheck& check) override;
  StepResult UpdateDrive(const std::string& id, const std::string& imageSha256, const ProgressCallback& onProgress,
                         UpdateEnd& end) override;
  StepResult ReadHistory(HistoryListing& listing) override;
  StepResult IdentifyDisk(const std::string& devicePath, DiskIdentity& identity) override;
  StepResult RecordInto(int fd, bool keepSerial) override;
  // The drives of the last list, read without touching any device (serial numbers as the
  // drives give them); false, and none, while a step holds the drives.
  bool ListedDrives(std::vector<DriveEntry>& drives);
  // Ends a recording RecordInto began; the steps go on unrecorded.
  void StopRecording();
  // Takes the running recording away (null when none): the steps go on unrecorded until it
  // is given back, and it goes on in the same file then. The service keeps each caller's
  // steps in that caller's recording.
  std::unique_ptr<Platform> TakeRecording();
  void GiveRecording(std::unique_ptr<Platform> recording);

  bool IsSimulated() const { return m_platform->IsSimulated(); }
  // The platform the steps run on now (a recording wraps it); for facts a front end reads
  // beside the steps, such as sysfs.
  Platform& CurrentPlatform() { return m_recording ? *m_recording : *m_platform; }

 private:
  class StepHold;
  struct Found;

  // The supported drive with this id: from the last list when it is there, else among
  // those attached now. A drive taken from the last list is safe to name: the volume lock
  // reads the disk's volumes afresh and the run identifies the drive again and refuses
  // another one.
  StepResult FindDrive(const std::string& id, Found& found);
  // withPlan: also the segment plan a check shows (the update chooses its own).
  DriveCheck CheckFound(const Found& found, bool withPlan, std::string* realImagePath);

  std::unique_ptr<Platform> m_platform;
  std::unique_ptr<Platform> m_recording;  // over m_platform while a recording runs
  ISystemJournal& m_journal;
  Options m_options;
  RecordingWrapper m_wrapForRecording;
  RunLock m_runLock;
  std::mutex m_stepMutex;                      // held by the step that runs; the others are told busy
  std::map<std::string, DEVICE_INFO> m_known;  // the last list, by id; guarded by m_stepMutex
};

// The opaque id of a drive found by the enumeration: stable while the same disk stays
// attached (path, the kernel's disk sequence number, model and serial), and nothing a caller
// can turn into a path. kDriveIdDigits lower-case hexadecimal digits.
inline constexpr size_t kDriveIdDigits = 16;
std::string DriveIdOf(const DEVICE_INFO& device);

}  // namespace cobaltix
