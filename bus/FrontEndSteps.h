#pragma once
// The one way a front end reaches the drive steps. The simulated and replayed layers run in
// the program itself (no root, no bus); real drives are the system service's, which asks
// polkit about each caller and runs the same steps as root, unless `direct` asks for the
// engine here (root only: a rescue shell without D-Bus, the kernel stage's guest).
//
// A recording asked for is made by this program, as the user, so that the file is theirs
// and no path ever reaches the service: the file is created or emptied here and handed to
// the steps as a descriptor, wherever they run. A recording that cannot be made is a
// failure of opening: the front end tells why and ends before any drive is touched, rather
// than running unrecorded when the user asked for a record of the run.
#include <memory>
#include <string>

#include "bus/BusDriveSteps.h"
#include "common/Result.h"
#include "platform/ISystemJournal.h"
#include "platform/Platform.h"
#include "service/IDriveSteps.h"
#include "service/InProcessDriveSteps.h"

namespace cobaltix {

struct StepsRequest {
  std::string program;        // the front end's name in the update history
  bool direct = false;        // real drives in this program (root only)
  std::string recordFile;     // empty: COBALTIX_RECORD when set, else no recording
  bool recordSerial = false;  // with recordFile; else COBALTIX_RECORD_SERIAL=1
  bool interactive = true;    // the service's polkit may ask for a password (else refused at once)
};

class FrontEndSteps {
 public:
  ~FrontEndSteps();
  FrontEndSteps(const FrontEndSteps&) = delete;
  FrontEndSteps& operator=(const FrontEndSteps&) = delete;

  // True when the request's steps are the service's (a front end starts what the service's
  // polkit checks may need, such as a text agent, before Open).
  static bool ThroughService(const StepsRequest& request);
  // The steps for this run of a front end; null with why in failed: kBadArgument for what
  // the front end was asked to do that cannot be done (a replay it cannot trust, real
  // drives in this program without root, a recording that cannot be made), else the status
  // of the recording step that was refused (busy, not authorized, no service).
  static std::unique_ptr<FrontEndSteps> Open(const StepsRequest& request, StepResult& failed);
  // In-process steps over platform as every program builds them, the service included:
  // the catalogue beside the program, the run lock on real drives only, and recordings
  // through the recording layer.
  static std::unique_ptr<InProcessDriveSteps> MakeInProcess(std::unique_ptr<Platform> platform, ISystemJournal& journal,
                                                            std::string program, std::string historyPath);

  IDriveSteps& Steps() { return *m_steps; }
  // The steps when they run in this program, else null.
  InProcessDriveSteps* InProcess() { return m_inProcess; }
  // The service's client when the steps are the service's, else null.
  BusDriveSteps* Client() { return m_client; }
  // The platform for facts read beside the steps without privilege (sysfs, volumes).
  Platform& Facts() { return m_inProcess != nullptr ? m_inProcess->CurrentPlatform() : *m_facts; }
  bool IsSimulated() const { return m_simulated; }
  // The file the steps record into; empty when they do not.
  const std::string& RecordFile() const { return m_recordFile; }

 private:
  FrontEndSteps() = default;
  StepResult OpenInProcess(const StepsRequest& request);
  void OpenClient(bool interactive);

  std::unique_ptr<ISystemJournal> m_journal;
  std::unique_ptr<IDriveSteps> m_steps;
  InProcessDriveSteps* m_inProcess = nullptr;  // m_steps when they run here
  BusDriveSteps* m_client = nullptr;           // m_steps when they are the service's
  std::unique_ptr<Platform> m_facts;           // beside steps that run elsewhere
  bool m_simulated = false;
  std::string m_recordFile;
};

}  // namespace cobaltix
