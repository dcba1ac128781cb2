#include "daemon/DriveService.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "bus/BusNames.h"
#include "daemon/CallArguments.h"
#include "device/DriveIdentity.h"
#include "platform/record/RecordFormat.h"
#include "service/DriveStepsJson.h"

namespace cobaltix {

namespace {

constexpr uint64_t kProgressTickUs = 200 * 1000;
constexpr char kTextRunning[] = "an update is running";
constexpr char kTextStopping[] = "the service is stopping";
constexpr char kTextInstallerStarting[] = "an installer is being started";
constexpr char kTextCallerUnknown[] = "the caller's credentials could not be read";
constexpr uid_t kRootUid = 0;
constexpr uid_t kNoUid = static_cast<uid_t>(-1);

// What a caller other than root sees of serial numbers: the hash that tells drives apart.
std::string Hidden(const std::string& serial) { return serial.empty() ? serial : record::SerialHash(serial); }
std::string HiddenInDetail(const std::string& detail) { return HideSerialsInDetail(detail, Hidden); }

void HideSerials(DriveList& list) {
  for (DriveEntry& d : list.drives) d.serial = Hidden(d.serial);
}
void HideSerials(DriveCheck& check) { check.drive.serial = Hidden(check.drive.serial); }
void HideSerials(HistoryListing& history) {
  for (UpdateRecord& r : history.records) {
    r.serial = Hidden(r.serial);
    r.detail = HiddenInDetail(r.detail);
  }
}
void HideSerials(DiskIdentity& identity) {
  identity.serial = Hidden(identity.serial);
  if (identity.identifyData.size() == 512) record::HashIdentifySerial(identity.identifyData.data());
}
void HideSerials(UpdateEnd& end) {
  end.detail = HiddenInDetail(end.detail);
  end.planDetail = HiddenInDetail(end.planDetail);
  end.historyError = HiddenInDetail(end.historyError);
}
// What every listener of the signal hears of a run: how it ended, without where or why.
UpdateEnd WithoutDetails(UpdateEnd end) {
  end.detail.clear();
  end.planDetail.clear();
  end.historyError.clear();
  return end;
}

}  // namespace

// A method call waiting for its answer, with what the service knows of its caller.
struct DriveService::Call {
  sd_bus_message* message = nullptr;
  std::string sender;
  bool callerIsRoot = false;
  bool hideSerials = false;  // the method hides serial numbers and the caller is not root
  explicit Call(sd_bus_message* m) : message(sd_bus_message_ref(m)), sender(sd_bus_message_get_sender(m)) {}
  ~Call() { sd_bus_message_unref(message); }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  // The arguments again from the start: their form was checked before polkit was asked.
  sd_bus_message* Arguments() {
    sd_bus_message_rewind(message, 1);
    return message;
  }
};

// One method of the interface.
struct DriveService::Method {
  const char* name;
  const char* in;      // the arguments' signature
  const char* out;     // the answer's
  const char* names;   // the arguments' names, then the answer's (SD_BUS_PARAM each), for introspection
  FormCheck form;      // refused before polkit is asked: what a waiting check would hold
  const char* action;  // the polkit action the caller is checked against; null: none
  DetailsOf details;   // what polkit's message may name
  Step step;
  CallKind kind;
  bool hidesSerials;  // serial numbers in the answer and its errors hashed for callers other than root
  bool busyFirst;     // told busy at once while an update runs, before anyone is asked for a password
};

namespace {

StepResult Refused(const std::string& problem) {
  return problem.empty() ? StepResult(status::kSuccess) : StepResult(StepStatus::kBadArgument, problem);
}

StepResult NoArguments(sd_bus_message*) { return status::kSuccess; }

StepResult DriveIdForm(sd_bus_message* m) {
  const char* id = nullptr;
  if (sd_bus_message_read(m, "s", &id) < 0) return StepStatus::kBadArgument;
  return Refused(DriveIdProblem(id));
}

StepResult UpdateForm(sd_bus_message* m) {
  const char* id = nullptr;
  const char* sha256 = nullptr;
  if (sd_bus_message_read(m, "ss", &id, &sha256) < 0) return StepStatus::kBadArgument;
  std::string problem = DriveIdProblem(id);
  if (problem.empty()) problem = ImageDigestProblem(sha256);
  return Refused(problem);
}

StepResult DevicePathForm(sd_bus_message* m) {
  const char* path = nullptr;
  if (sd_bus_message_read(m, "s", &path) < 0) return StepStatus::kBadArgument;
  return Refused(DevicePathProblem(path));
}

StepResult RecordingForm(sd_bus_message* m) {
  int fd = -1;
  int keepSerial = 0;
  if (sd_bus_message_read(m, "hb", &fd, &keepSerial) < 0) return StepStatus::kBadArgument;
  return Refused(RecordingFileProblem(fd));
}

StepResult InstallerForm(sd_bus_message* m) {
  int installer = -1;
  int signature = -1;
  if (sd_bus_message_read(m, "hh", &installer, &signature) < 0) return StepStatus::kBadArgument;
  // Refused at once, before anyone is asked for a password: what could be read without end.
  std::string problem = InstallerFileProblem(installer, VerifiedInstaller::kMaxInstallerBytes);
  if (problem.empty()) problem = InstallerFileProblem(signature, VerifiedInstaller::kMaxSignatureBytes);
  return Refused(problem);
}

// What polkit is told of a drive, from the service's own list (never from the caller): its
// message names the drive as $(drive).
constexpr char kDetailDrive[] = "drive";
constexpr char kDetailDevice[] = "device";
constexpr char kDetailModel[] = "drive.model";
// A drive or disk the service has not listed since it started, or whose list a running step
// holds: the words polkit's messages had before they named drives.
constexpr char kTextSomeDrive[] = "a drive";
constexpr char kTextSomeDisk[] = "a disk";

Authorization::Details DriveDetails(const DriveEntry& drive) {
  return {{kDetailDrive, drive.model + " (" + drive.devicePath + ")"},
          {kDetailDevice, drive.devicePath},
          {kDetailModel, drive.model}};
}

}  // namespace

// Adding a method: a row here, its step (and form check when it takes arguments), its name in
// BusNames.h, the introspection file, the polkit action when it is a new one, the client.
const DriveService::Method DriveService::kMethods[] = {
    {bus::kListDrives, "", "s", SD_BUS_PARAM(drives), NoArguments, bus::kActionList, &DriveService::NoDetails,
     &DriveService::ListDrives, CallKind::kDriveStep, true, false},
    {bus::kCheckDrive, "s", "s", SD_BUS_PARAM(id) SD_BUS_PARAM(check), DriveIdForm, bus::kActionList,
     &DriveService::DriveById, &DriveService::CheckDrive, CallKind::kDriveStep, true, false},
    {bus::kUpdateDrive, "ss", "s", SD_BUS_PARAM(id) SD_BUS_PARAM(sha256) SD_BUS_PARAM(end), UpdateForm,
     bus::kActionUpdate, &DriveService::DriveById, &DriveService::StartUpdate, CallKind::kDriveStep, true, true},
    {bus::kReadHistory, "", "s", SD_BUS_PARAM(history), NoArguments, bus::kActionHistory, &DriveService::NoDetails,
     &DriveService::ReadHistory, CallKind::kDriveStep, true, false},
    {bus::kIdentifyDisk, "s", "s", SD_BUS_PARAM(devicePath) SD_BUS_PARAM(identity), DevicePathForm,
     bus::kActionIdentify, &DriveService::DiskByPath, &DriveService::IdentifyDisk, CallKind::kDriveStep, true, false},
    // Checked as listing is, since the recording shows what a list shows.
    {bus::kRecordInto, "hb", "", SD_BUS_PARAM(fd) SD_BUS_PARAM(keepSerial), RecordingForm, bus::kActionList,
     &DriveService::NoDetails, &DriveService::ArmRecording, CallKind::kArming, true, false},
    {bus::kStartInstaller, "hh", "", SD_BUS_PARAM(installer) SD_BUS_PARAM(signature), InstallerForm,
     bus::kActionInstall, &DriveService::NoDetails, &DriveService::StartInstaller, CallKind::kDriveStep, true, false},
};

const DriveService::Method* DriveService::MethodNamed(const char* member) {
  if (member == nullptr) return nullptr;
  for (const Method& method : kMethods) {
    if (std::strcmp(method.name, member) == 0) return &method;
  }
  return nullptr;
}

DriveService::DriveService(sd_bus* bus, sd_event* event, InProcessDriveSteps& steps, const ISettings& settings,
                           bool installerAsUnit)
    : m_bus(bus),
      m_event(event),
      m_steps(steps),
      m_authorization(bus),
      m_installer(settings),
      m_installerStart(event, bus, m_installer, installerAsUnit),
      m_lastCall(std::chrono::steady_clock::now()),
      m_recordings(bus, steps, m_running) {
  m_runEnded = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_runEnded >= 0) sd_event_add_io(m_event, &m_runEndedSource, m_runEnded, EPOLLIN, OnRunEnded, this);
  const sd_bus_vtable start[] = {SD_BUS_VTABLE_START(0)};
  m_vtable.push_back(start[0]);
  for (const Method& method : kMethods) {
    sd_bus_vtable entry{};
    entry.type = _SD_BUS_VTABLE_METHOD;
    entry.flags = SD_BUS_VTABLE_UNPRIVILEGED;
    entry.x.method.member = method.name;
    entry.x.method.signature = method.in;
    entry.x.method.result = method.out;
    entry.x.method.handler = OnMethod;
    entry.x.method.offset = 0;
    entry.x.method.names = method.names;
    m_vtable.push_back(entry);
  }
  const sd_bus_vtable rest[] = {
      SD_BUS_PROPERTY(bus::kPropertyState, "s", DriveService::GetProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY(bus::kPropertyPercentage, "u", DriveService::GetProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY(bus::kPropertyBytesSent, "t", DriveService::GetProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY(bus::kPropertyBytesTotal, "t", DriveService::GetProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_SIGNAL_WITH_NAMES(bus::kSignalUpdateFinished, "siss",
                               SD_BUS_PARAM(outcome) SD_BUS_PARAM(status) SD_BUS_PARAM(detail) SD_BUS_PARAM(end), 0),
      SD_BUS_VTABLE_END,
  };
  m_vtable.insert(m_vtable.end(), std::begin(rest), std::end(rest));
}

DriveService::~DriveService() {
  // An update cannot be cancelled: the service ends only after the run has.
  if (m_run.joinable()) m_run.join();
  sd_bus_message_unref(m_runCall);
  sd_event_source_unref(m_tick);
  sd_event_source_unref(m_runEndedSource);
  if (m_runEnded >= 0) ::close(m_runEnded);
  sd_bus_slot_unref(m_object);
}

int DriveService::Publish() {
  int r = sd_bus_add_object_vtable(m_bus, &m_object, bus::kObjectPath, bus::kInterface, m_vtable.data(), this);
  if (r < 0) return r;
  return sd_bus_request_name(m_bus, bus::kServiceName, 0);
}

bool DriveService::IdleFor(std::chrono::steady_clock::duration idleFor,
                           std::chrono::steady_clock::duration checksHoldFor) const {
  return !m_running && !m_authorization.WaitingSince(checksHoldFor) && !m_installerStart.HoldsFor(checksHoldFor) &&
         std::chrono::steady_clock::now() - m_lastCall >= idleFor;
}

void DriveService::RequestStop() {
  m_stopping = true;
  if (!m_running && !m_run.joinable()) Exit();
}

void DriveService::Exit() {
  // Checks still waiting (an agent that never answered) are told now: the loop's end closes
  // the bus, and the answers must leave before it.
  m_authorization.AbandonAll(StepResult(StepStatus::kBusy, kTextStopping));
  m_installerStart.Abandon(StepResult(StepStatus::kBusy, kTextStopping));
  sd_bus_flush(m_bus);
  sd_event_exit(m_event, 0);
}

void DriveService::Touch() { m_lastCall = std::chrono::steady_clock::now(); }

int DriveService::OnMethod(sd_bus_message* m, void* userdata, sd_bus_error*) {
  // The vtable holds the table's methods alone: every member sd-bus hands here has its row.
  const Method* method = MethodNamed(sd_bus_message_get_member(m));
  if (method == nullptr) return 0;
  return static_cast<DriveService*>(userdata)->Dispatch(*method, m);
}

int DriveService::Dispatch(const Method& method, sd_bus_message* m) {
  if (method.busyFirst && m_running) {
    ReplyError(m, StepResult(StepStatus::kBusy, kTextRunning));
    return 1;
  }
  if (const StepResult form = method.form(m); form.Failed()) {
    ReplyError(m, form);
    return 1;
  }
  if (method.kind == CallKind::kDriveStep) Touch();
  auto call = std::make_shared<Call>(m);
  sd_bus_creds* creds = nullptr;
  uid_t euid = kNoUid;
  const int r = sd_bus_query_sender_creds(m, SD_BUS_CREDS_EUID | SD_BUS_CREDS_AUGMENT, &creds);
  if (r < 0 || sd_bus_creds_get_euid(creds, &euid) < 0) {
    sd_bus_creds_unref(creds);
    ReplyError(m, StepResult(StepStatus::kNotAuthorized, kTextCallerUnknown));
    return 1;
  }
  sd_bus_creds_unref(creds);
  call->callerIsRoot = euid == kRootUid;
  call->hideSerials = method.hidesSerials && !call->callerIsRoot;
  // polkit allows root everything: asking would only let a hung polkit, or other callers'
  // checks, keep root waiting.
  if (call->callerIsRoot || method.action == nullptr) {
    Proceed(*call, method);
    return 1;
  }
  // A caller that did not allow interactive authorization (a script, `--no-ask-password`) is
  // refused at once where polkit would ask for a password.
  const bool interactive = sd_bus_message_get_allow_interactive_authorization(m) > 0;
  m_authorization.Check(call->sender, euid, method.action, (this->*method.details)(m), interactive,
                        [this, call, &method](const StepResult& verdict) {
                          if (verdict.Failed()) return ReplyError(*call, verdict);
                          Proceed(*call, method);
                        });
  return 1;
}

void DriveService::Proceed(Call& call, const Method& method) {
  if (method.kind == CallKind::kDriveStep) {
    Touch();
    // No step of anyone while a run talks to the drives: its command blocks stay together.
    if (m_running) return ReplyError(call, StepResult(StepStatus::kBusy, kTextRunning));
    if (const StepResult recording = m_recordings.Begin(call.sender); recording.Failed()) {
      return ReplyError(call, recording);
    }
  }
  (this->*method.step)(call);
}

Authorization::Details DriveService::NoDetails(sd_bus_message*) { return {}; }

Authorization::Details DriveService::DriveById(sd_bus_message* m) {
  const char* id = nullptr;
  std::vector<DriveEntry> listed;
  if (sd_bus_message_rewind(m, 1) >= 0 && sd_bus_message_read(m, "s", &id) >= 0 && m_steps.ListedDrives(listed)) {
    for (const DriveEntry& drive : listed) {
      if (drive.id == id) return DriveDetails(drive);
    }
  }
  return {{kDetailDrive, kTextSomeDrive}};
}

Authorization::Details DriveService::DiskByPath(sd_bus_message* m) {
  const char* path = nullptr;
  std::vector<DriveEntry> listed;
  if (sd_bus_message_rewind(m, 1) >= 0 && sd_bus_message_read(m, "s", &path) >= 0 && m_steps.ListedDrives(listed)) {
    for (const DriveEntry& drive : listed) {
      if (drive.devicePath == path) return DriveDetails(drive);
    }
  }
  return {{kDetailDrive, kTextSomeDisk}};
}

void DriveService::ArmRecording(Call& call) {
  // Arms a recording of the caller's own later steps, in the caller's own file. Arming keeps
  // nothing alive.
  int fd = -1;
  int keepSerial = 0;
  if (sd_bus_message_read(call.Arguments(), "hb", &fd, &keepSerial) < 0) {
    return ReplyError(call, StepStatus::kBadArgument);
  }
  // Serial numbers stay hashed in a recording for anyone but root, as in every answer.
  const StepResult armed = m_recordings.Arm(call.message, fd, keepSerial != 0 && !call.hideSerials);
  if (armed.Failed()) return ReplyError(call, armed);
  sd_bus_reply_method_return(call.message, "");
}

void DriveService::ReplyError(sd_bus_message* m, const StepResult& result) {
  sd_bus_reply_method_errorf(m, bus::ErrorNameOf(result.code()), "%s", result.detail().c_str());
}

void DriveService::ReplyError(Call& call, const StepResult& result) {
  if (!call.hideSerials) return ReplyError(call.message, result);
  ReplyError(call.message, StepResult(result.code(), HiddenInDetail(result.detail())));
}

void DriveService::ReplyJson(Call& call, const StepResult& result, const std::string& json) {
  if (result.Failed()) {
    ReplyError(call, result);
    return;
  }
  sd_bus_reply_method_return(call.message, "s", json.c_str());
}

void DriveService::ListDrives(Call& call) {
  DriveList list;
  const StepResult result = m_steps.ListDrives(list);
  if (call.hideSerials) HideSerials(list);
  ReplyJson(call, result, DriveListToJson(list));
}

void DriveService::CheckDrive(Call& call) {
  const char* id = nullptr;
  if (sd_bus_message_read(call.Arguments(), "s", &id) < 0) return ReplyError(call, StepStatus::kBadArgument);
  DriveCheck check;
  const StepResult result = m_steps.CheckDrive(id, check);
  if (call.hideSerials) HideSerials(check);
  ReplyJson(call, result, DriveCheckToJson(check));
}

void DriveService::ReadHistory(Call& call) {
  HistoryListing history;
  const StepResult result = m_steps.ReadHistory(history);
  if (call.hideSerials) HideSerials(history);
  ReplyJson(call, result, HistoryListingToJson(history));
}

void DriveService::IdentifyDisk(Call& call) {
  const char* path = nullptr;
  if (sd_bus_message_read(call.Arguments(), "s", &path) < 0) return ReplyError(call, StepStatus::kBadArgument);
  DiskIdentity identity;
  const StepResult result = m_steps.IdentifyDisk(path, identity);
  if (call.hideSerials) HideSerials(identity);
  ReplyJson(call, result, DiskIdentityToJson(identity));
}

void DriveService::StartInstaller(Call& call) {
  int installer = -1;
  int signature = -1;
  if (sd_bus_message_read(call.Arguments(), "hh", &installer, &signature) < 0) {
    return ReplyError(call, StepStatus::kBadArgument);
  }
  // Copied and checked off the loop; answered once the installer started (it is not waited
  // for). The call is kept until then.
  auto waiting = std::make_shared<Call>(call.message);
  waiting->callerIsRoot = call.callerIsRoot;
  waiting->hideSerials = call.hideSerials;
  const bool begun = m_installerStart.Begin(installer, signature, [this, waiting](const StepResult& started) {
    if (started.Failed()) return ReplyError(*waiting, started);
    sd_bus_reply_method_return(waiting->message, "");
  });
  if (!begun) ReplyError(call, StepResult(StepStatus::kBusy, kTextInstallerStarting));
}

void DriveService::StartUpdate(Call& call) {
  // Asked again: another caller may have started a run while this one authenticated.
  if (m_running || m_run.joinable()) return ReplyError(call, StepResult(StepStatus::kBusy, kTextRunning));
  if (m_stopping) return ReplyError(call, StepResult(StepStatus::kBusy, kTextStopping));
  const char* id = nullptr;
  const char* sha256 = nullptr;
  if (sd_bus_message_read(call.Arguments(), "ss", &id, &sha256) < 0) return ReplyError(call, StepStatus::kBadArgument);
  m_running = true;
  m_runCall = sd_bus_message_ref(call.message);
  m_runHidesSerials = call.hideSerials;
  m_percent = 0;
  m_bytesSent = 0;
  m_bytesTotal = 0;
  SetState(kStateUpdating);
  sd_event_add_time_relative(m_event, &m_tick, CLOCK_MONOTONIC, kProgressTickUs, 0, OnProgressTick, this);
  m_run = std::thread([this, runId = std::string(id), runSha = std::string(sha256)] {
    UpdateEnd end;
    const StepResult result = m_steps.UpdateDrive(
        runId, runSha,
        [this](const UpdateProgress& p) {
          m_percent = p.percent;
          m_bytesSent = p.bytesSent;
          m_bytesTotal = p.bytesTotal;
        },
        end);
    {
      std::lock_guard lock(m_endMutex);
      m_runResult = result;
      m_runEnd = end;
    }
    const uint64_t one = 1;
    if (::write(m_runEnded, &one, sizeof one) < 0) {
      // The loop cannot miss it: it also looks at the run on every progress tick.
    }
  });
}

int DriveService::OnProgressTick(sd_event_source*, uint64_t, void* userdata) {
  auto* self = static_cast<DriveService*>(userdata);
  self->EmitProgress(false);
  if (self->m_running) {
    sd_event_source_set_time_relative(self->m_tick, kProgressTickUs);
    sd_event_source_set_enabled(self->m_tick, SD_EVENT_ONESHOT);
  }
  return 0;
}

int DriveService::OnRunEnded(sd_event_source*, int fd, uint32_t, void* userdata) {
  auto* self = static_cast<DriveService*>(userdata);
  uint64_t count = 0;
  if (::read(fd, &count, sizeof count) < 0 && errno != EAGAIN) return 0;
  if (!self->m_run.joinable()) return 0;
  self->m_run.join();
  StepResult result;
  UpdateEnd end;
  {
    std::lock_guard lock(self->m_endMutex);
    result = self->m_runResult;
    end = self->m_runEnd;
  }
  self->m_running = false;
  self->m_recordings.RunEnded();
  self->Touch();
  self->EmitProgress(true);
  self->SetState(kStateIdle);
  if (self->m_runHidesSerials) {
    HideSerials(end);
    result = StepResult(result.code(), HiddenInDetail(result.detail()));
  }
  if (result.Failed()) {
    self->ReplyError(self->m_runCall, result);
  } else {
    // The caller may have gone; the answer then goes nowhere. Everyone else hears how the
    // run ended, without its details (which may name drives and their serial numbers).
    sd_bus_reply_method_return(self->m_runCall, "s", UpdateEndToJson(end).c_str());
    const UpdateEnd shared = WithoutDetails(end);
    sd_bus_emit_signal(self->m_bus, bus::kObjectPath, bus::kInterface, bus::kSignalUpdateFinished, "siss",
                       UpdateOutcomeWord(shared.outcome), shared.status, shared.detail.c_str(),
                       UpdateEndToJson(shared).c_str());
  }
  self->m_runCall = sd_bus_message_unref(self->m_runCall);
  self->m_tick = sd_event_source_unref(self->m_tick);
  if (self->m_stopping) self->Exit();
  return 0;
}

void DriveService::EmitProgress(bool force) {
  const int percent = m_percent;
  const uint64_t sent = m_bytesSent;
  if (!force && percent == m_emittedPercent && sent == m_emittedBytes) return;
  m_emittedPercent = percent;
  m_emittedBytes = sent;
  sd_bus_emit_properties_changed(m_bus, bus::kObjectPath, bus::kInterface, bus::kPropertyPercentage,
                                 bus::kPropertyBytesSent, bus::kPropertyBytesTotal, nullptr);
}

void DriveService::SetState(const char* state) {
  if (m_state == state) return;
  m_state = state;
  sd_bus_emit_properties_changed(m_bus, bus::kObjectPath, bus::kInterface, bus::kPropertyState, nullptr);
}

int DriveService::GetProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                              void* userdata, sd_bus_error*) {
  auto* self = static_cast<DriveService*>(userdata);
  const std::string name = property;
  if (name == bus::kPropertyState) return sd_bus_message_append(reply, "s", self->m_state.c_str());
  if (name == bus::kPropertyPercentage)
    return sd_bus_message_append(reply, "u", static_cast<uint32_t>(self->m_percent));
  if (name == bus::kPropertyBytesSent)
    return sd_bus_message_append(reply, "t", static_cast<uint64_t>(self->m_bytesSent));
  return sd_bus_message_append(reply, "t", static_cast<uint64_t>(self->m_bytesTotal));
}

}  // namespace cobaltix
