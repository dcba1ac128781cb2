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

const sd_bus_vtable DriveService::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD(bus::kListDrives, "", "s", DriveService::OnListDrives, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD(bus::kCheckDrive, "s", "s", DriveService::OnCheckDrive, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD(bus::kUpdateDrive, "ss", "s", DriveService::OnUpdateDrive, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD(bus::kReadHistory, "", "s", DriveService::OnReadHistory, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD(bus::kIdentifyDisk, "s", "s", DriveService::OnIdentifyDisk, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD(bus::kRecordInto, "hb", "", DriveService::OnRecordInto, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD(bus::kStartInstaller, "hh", "", DriveService::OnStartInstaller, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY(bus::kPropertyState, "s", DriveService::GetProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY(bus::kPropertyPercentage, "u", DriveService::GetProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY(bus::kPropertyBytesSent, "t", DriveService::GetProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY(bus::kPropertyBytesTotal, "t", DriveService::GetProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_SIGNAL(bus::kSignalUpdateFinished, "siss", 0),
    SD_BUS_VTABLE_END,
};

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
  int r = sd_bus_add_object_vtable(m_bus, &m_object, bus::kObjectPath, bus::kInterface, kVtable, this);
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

int DriveService::Authorize(sd_bus_message* m, const char* action, Step step, CallKind kind) {
  if (kind == CallKind::kDriveStep) Touch();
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
  // polkit allows root everything: asking would only let a hung polkit, or other callers'
  // checks, keep root waiting.
  if (call->callerIsRoot) {
    Proceed(*call, step, kind);
    return 1;
  }
  m_authorization.Check(call->sender, euid, action, [this, call, step, kind](const StepResult& verdict) {
    if (verdict.Failed()) return ReplyError(*call, verdict);
    Proceed(*call, step, kind);
  });
  return 1;
}

void DriveService::Proceed(Call& call, Step step, CallKind kind) {
  if (kind == CallKind::kDriveStep) {
    Touch();
    // No step of anyone while a run talks to the drives: its command blocks stay together.
    if (m_running) return ReplyError(call, StepResult(StepStatus::kBusy, kTextRunning));
    if (const StepResult recording = m_recordings.Begin(call.sender); recording.Failed()) {
      return ReplyError(call, recording);
    }
  }
  (this->*step)(call);
}

int DriveService::OnListDrives(sd_bus_message* m, void* userdata, sd_bus_error*) {
  return static_cast<DriveService*>(userdata)->Authorize(m, bus::kActionList, &DriveService::ListDrives);
}
int DriveService::OnReadHistory(sd_bus_message* m, void* userdata, sd_bus_error*) {
  return static_cast<DriveService*>(userdata)->Authorize(m, bus::kActionHistory, &DriveService::ReadHistory);
}

int DriveService::OnCheckDrive(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<DriveService*>(userdata);
  const char* id = nullptr;
  if (sd_bus_message_read(m, "s", &id) < 0) {
    self->ReplyError(m, StepStatus::kBadArgument);
    return 1;
  }
  if (const std::string problem = DriveIdProblem(id); !problem.empty()) {
    self->ReplyError(m, StepResult(StepStatus::kBadArgument, problem));
    return 1;
  }
  return self->Authorize(m, bus::kActionList, &DriveService::CheckDrive);
}

int DriveService::OnIdentifyDisk(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<DriveService*>(userdata);
  const char* path = nullptr;
  if (sd_bus_message_read(m, "s", &path) < 0) {
    self->ReplyError(m, StepStatus::kBadArgument);
    return 1;
  }
  if (const std::string problem = DevicePathProblem(path); !problem.empty()) {
    self->ReplyError(m, StepResult(StepStatus::kBadArgument, problem));
    return 1;
  }
  return self->Authorize(m, bus::kActionIdentify, &DriveService::IdentifyDisk);
}

int DriveService::OnStartInstaller(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<DriveService*>(userdata);
  int installer = -1;
  int signature = -1;
  if (sd_bus_message_read(m, "hh", &installer, &signature) < 0) {
    self->ReplyError(m, StepStatus::kBadArgument);
    return 1;
  }
  // Refused at once, before anyone is asked for a password: what could be read without end.
  std::string problem = InstallerFileProblem(installer, VerifiedInstaller::kMaxInstallerBytes);
  if (problem.empty()) problem = InstallerFileProblem(signature, VerifiedInstaller::kMaxSignatureBytes);
  if (!problem.empty()) {
    self->ReplyError(m, StepResult(StepStatus::kBadArgument, problem));
    return 1;
  }
  return self->Authorize(m, bus::kActionInstall, &DriveService::StartInstaller);
}

int DriveService::OnUpdateDrive(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<DriveService*>(userdata);
  // Told at once, without asking anyone for a password first.
  if (self->m_running) {
    self->ReplyError(m, StepResult(StepStatus::kBusy, kTextRunning));
    return 1;
  }
  const char* id = nullptr;
  const char* sha256 = nullptr;
  if (sd_bus_message_read(m, "ss", &id, &sha256) < 0) {
    self->ReplyError(m, StepStatus::kBadArgument);
    return 1;
  }
  std::string problem = DriveIdProblem(id);
  if (problem.empty()) problem = ImageDigestProblem(sha256);
  if (!problem.empty()) {
    self->ReplyError(m, StepResult(StepStatus::kBadArgument, problem));
    return 1;
  }
  return self->Authorize(m, bus::kActionUpdate, &DriveService::StartUpdate);
}

int DriveService::OnRecordInto(sd_bus_message* m, void* userdata, sd_bus_error*) {
  // Arms a recording of the caller's own later steps, in the caller's own file; checked as
  // listing is, since the recording shows what a list shows. Arming keeps nothing alive.
  auto* self = static_cast<DriveService*>(userdata);
  int fd = -1;
  int keepSerial = 0;
  if (sd_bus_message_read(m, "hb", &fd, &keepSerial) < 0) {
    self->ReplyError(m, StepStatus::kBadArgument);
    return 1;
  }
  if (const std::string problem = RecordingFileProblem(fd); !problem.empty()) {
    self->ReplyError(m, StepResult(StepStatus::kBadArgument, problem));
    return 1;
  }
  return self->Authorize(m, bus::kActionList, &DriveService::ArmRecording, CallKind::kArming);
}

void DriveService::ArmRecording(Call& call) {
  int fd = -1;
  int keepSerial = 0;
  if (sd_bus_message_read(call.Arguments(), "hb", &fd, &keepSerial) < 0) {
    return ReplyError(call, StepStatus::kBadArgument);
  }
  // Serial numbers stay hashed in a recording for anyone but root, as in every answer.
  const StepResult armed = m_recordings.Arm(call.message, fd, keepSerial != 0 && call.callerIsRoot);
  if (armed.Failed()) return ReplyError(call, armed);
  sd_bus_reply_method_return(call.message, "");
}

void DriveService::ReplyError(sd_bus_message* m, const StepResult& result) {
  sd_bus_reply_method_errorf(m, bus::ErrorNameOf(result.code()), "%s", result.detail().c_str());
}

void DriveService::ReplyError(Call& call, const StepResult& result) {
  if (call.callerIsRoot) return ReplyError(call.message, result);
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
  if (!call.callerIsRoot) HideSerials(list);
  ReplyJson(call, result, DriveListToJson(list));
}

void DriveService::CheckDrive(Call& call) {
  const char* id = nullptr;
  if (sd_bus_message_read(call.Arguments(), "s", &id) < 0) return ReplyError(call, StepStatus::kBadArgument);
  DriveCheck check;
  const StepResult result = m_steps.CheckDrive(id, check);
  if (!call.callerIsRoot) HideSerials(check);
  ReplyJson(call, result, DriveCheckToJson(check));
}

void DriveService::ReadHistory(Call& call) {
  HistoryListing history;
  const StepResult result = m_steps.ReadHistory(history);
  if (!call.callerIsRoot) HideSerials(history);
  ReplyJson(call, result, HistoryListingToJson(history));
}

void DriveService::IdentifyDisk(Call& call) {
  const char* path = nullptr;
  if (sd_bus_message_read(call.Arguments(), "s", &path) < 0) return ReplyError(call, StepStatus::kBadArgument);
  DiskIdentity identity;
  const StepResult result = m_steps.IdentifyDisk(path, identity);
  if (!call.callerIsRoot) HideSerials(identity);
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
  m_runCallerIsRoot = call.callerIsRoot;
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
  if (!self->m_runCallerIsRoot) {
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
