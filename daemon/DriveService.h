#pragma once
// cobaltixd's object on the system bus: the drive steps as methods, each checked with
// polkit for its caller before any device is touched; one update run at a time across all
// callers, on a thread of its own, its progress published as properties (with
// PropertiesChanged) and its end as the answer to the update call (and, without its
// details, as a signal to everyone else). A run goes on to its end when its caller leaves.
// Arguments are checked for their form before polkit is asked; root is never asked about
// (polkit allows root everything), so root is answered even while polkit is not. polkit may
// ask for a password only when the call allows interactive authorization, and is told which
// drive the call is about from the service's own list.
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ISettings.h"
#include "daemon/Authorization.h"
#include "daemon/CallerRecordings.h"
#include "daemon/InstallerStart.h"
#include "daemon/VerifiedInstaller.h"
#include "service/InProcessDriveSteps.h"

namespace cobaltix {

class DriveService {
 public:
  // settings: the system's own, against which installers handed in are checked;
  // installerAsUnit: systemd manages services here, and starts installers as units of its own.
  DriveService(sd_bus* bus, sd_event* event, InProcessDriveSteps& steps, const ISettings& settings,
               bool installerAsUnit);
  ~DriveService();
  DriveService(const DriveService&) = delete;
  DriveService& operator=(const DriveService&) = delete;

  // Adds the object and takes the bus name; a negative errno when that fails.
  int Publish();
  // Nothing runs, no check or installer start begun less than checksHoldFor ago waits, and
  // no call came for idleFor. A check left waiting longer (an agent that never answers) does not
  // keep the service: it is answered busy when the service ends.
  bool IdleFor(std::chrono::steady_clock::duration idleFor, std::chrono::steady_clock::duration checksHoldFor) const;
  // Ends the event loop now, or once a running update has ended and been answered: a
  // firmware write cut in the middle can leave the drive without working firmware. No new
  // update starts meanwhile.
  void RequestStop();
  // Ends the event loop now (nothing runs): checks still waiting are answered busy first.
  void Exit();

 private:
  struct Call;
  struct Method;
  using Step = void (DriveService::*)(Call& call);
  // The form of a call's arguments, read from its start; a failure says why (kBadArgument).
  using FormCheck = StepResult (*)(sd_bus_message* m);
  // What polkit is told of the call besides its action (the drive it is about).
  using DetailsOf = Authorization::Details (DriveService::*)(sd_bus_message* m);
  // A drive step keeps the service from its idle exit and holds the drives; arming a
  // recording does neither.
  enum class CallKind { kDriveStep, kArming };
  // Every method of the interface, one row each: the vtable, the form check, the polkit
  // action and the serial policy all come from here.
  static const Method kMethods[];

  static const Method* MethodNamed(const char* member);
  static int OnMethod(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int GetProperty(sd_bus* bus, const char* path, const char* interface, const char* property,
                         sd_bus_message* reply, void* userdata, sd_bus_error* error);
  static int OnRunEnded(sd_event_source* source, int fd, uint32_t revents, void* userdata);
  static int OnProgressTick(sd_event_source* source, uint64_t usec, void* userdata);

  // Checks the call's form, then the caller against the method's action (root without
  // asking), then takes the method's step (which answers the call).
  int Dispatch(const Method& method, sd_bus_message* m);
  void Proceed(Call& call, const Method& method);
  Authorization::Details NoDetails(sd_bus_message* m);
  Authorization::Details DriveById(sd_bus_message* m);
  Authorization::Details DiskByPath(sd_bus_message* m);
  void ListDrives(Call& call);
  void CheckDrive(Call& call);
  void StartUpdate(Call& call);
  void ReadHistory(Call& call);
  void IdentifyDisk(Call& call);
  void ArmRecording(Call& call);
  void StartInstaller(Call& call);

  void ReplyJson(Call& call, const StepResult& result, const std::string& json);
  // An error before the caller is known; no detail of a drive in it.
  void ReplyError(sd_bus_message* m, const StepResult& result);
  // An error for the caller: serial numbers in its detail hashed when the caller may not see them.
  void ReplyError(Call& call, const StepResult& result);
  void EmitProgress(bool force);
  void SetState(const char* state);
  void Touch();

  sd_bus* m_bus;
  sd_event* m_event;
  InProcessDriveSteps& m_steps;
  Authorization m_authorization;
  VerifiedInstaller m_installer;
  InstallerStart m_installerStart;
  std::vector<sd_bus_vtable> m_vtable;  // built from kMethods; sd-bus reads it while the object is published
  sd_bus_slot* m_object = nullptr;

  // The run: started and ended on the loop; the worker only stores progress and its end.
  std::thread m_run;
  std::atomic<bool> m_running{false};
  bool m_stopping = false;              // loop thread only
  sd_bus_message* m_runCall = nullptr;  // answered when the run ends
  bool m_runHidesSerials = false;       // loop thread only
  int m_runEnded = -1;                  // eventfd the worker signals
  sd_event_source* m_runEndedSource = nullptr;
  sd_event_source* m_tick = nullptr;
  std::mutex m_endMutex;
  StepResult m_runResult;  // guarded by m_endMutex
  UpdateEnd m_runEnd;      // guarded by m_endMutex
  std::atomic<int> m_percent{0};
  std::atomic<uint64_t> m_bytesSent{0};
  std::atomic<uint64_t> m_bytesTotal{0};
  std::string m_state = kStateIdle;  // loop thread only
  int m_emittedPercent = -1;
  uint64_t m_emittedBytes = 0;
  std::chrono::steady_clock::time_point m_lastCall;

  CallerRecordings m_recordings;
};

}  // namespace cobaltix
