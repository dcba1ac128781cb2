/*
 * Carries each drive step as one method call to the service and turns the reply, or the bus error,
 * into a StepResult. Steps answered in JSON go through CallForJson and are then parsed; those that
 * pass descriptors go through CallWithFds, which expects no data back. UpdateDrive sends its call
 * asynchronously and runs the bus itself, so that it can read progress while it waits. Each path
 * connects on demand and holds m_mutex until its call is over, so ConnectLocked and ReadProgress,
 * which run under that lock, must not take it again.
 */
#include "bus/BusDriveSteps.h"

#include <cstring>

#include "bus/BusNames.h"
#include "service/DriveStepsJson.h"

namespace cobaltix {

namespace {

// An authentication dialog may stay open for minutes, and an update answers at its end.
constexpr uint64_t kCallTimeoutUs = 30ull * 60 * 1000 * 1000;
// The longest wait between two progress reads: 100 * 1000 microseconds is a tenth of a second. Bus
// traffic ends the wait sooner.
constexpr uint64_t kProgressPollUs = 100 * 1000;
constexpr char kTextNoBus[] = "the system bus cannot be reached: ";
constexpr char kTextUnreadable[] = "the service's answer could not be read";

// The answer of the update call, filled in by the bus's dispatch.
struct PendingAnswer {
  // Set before the call is sent: the callback receives only this struct and needs the API to take
  // its reference.
  CSdBusApi* api = nullptr;
  sd_bus_message* reply = nullptr;
  bool done = false;
};

// Runs inside Process, on the thread that is in UpdateDrive. sd-bus drops its own reference after
// the callback, so one is taken here to keep the reply readable after the loop. Error replies
// arrive here too and are told apart later by MessageError.
int OnAnswer(sd_bus_message* message, void* userdata, SdBusError*) {
  auto* answer = static_cast<PendingAnswer*>(userdata);
  answer->reply = answer->api->MessageRef(message);
  answer->done = true;
  return 0;
}

}  // namespace

BusDriveSteps::BusDriveSteps(CSdBusApi& api, bool interactive) : m_api(api), m_interactive(interactive) {}

BusDriveSteps::~BusDriveSteps() { m_api.FlushCloseUnref(m_bus); }

StepResult BusDriveSteps::Connect() {
  std::lock_guard lock(m_mutex);
  return ConnectLocked();
}

// The caller must hold m_mutex. An open connection is reused, so the timeout and the authorization
// flag are set once, right after opening.
StepResult BusDriveSteps::ConnectLocked() {
  if (m_bus != nullptr) return status::kSuccess;
  if (!m_api.IsLoaded()) return StepResult(StepStatus::kUnavailable, kTextNoBus + m_api.LoadResult().detail());
  const int r = m_api.OpenSystem(&m_bus);
  if (r < 0) {
    // A null m_bus is what marks "not connected", so a failed open leaves it null and the next
    // step tries again.
    m_bus = nullptr;
    // sd-bus reports a failure as a negative errno, hence the sign change: -2 gives the text of
    // errno 2.
    return StepResult(StepStatus::kUnavailable, kTextNoBus + std::string(std::strerror(-r)));
  }
  m_api.SetMethodCallTimeout(m_bus, kCallTimeoutUs);
  // sd-bus sends no flag unless told; the service then never has polkit ask for a password.
  m_api.SetAllowInteractiveAuthorization(m_bus, m_interactive);
  return status::kSuccess;
}

// The bus name decides the status; the message is only for people, and the name stands in when
// there is none. For example, a ServiceUnknown error becomes kUnavailable, with its text put in
// brackets after a plain explanation.
StepResult BusDriveSteps::FromError(const SdBusError& error, const char* member) const {
  const std::string name = error.name != nullptr ? error.name : "";
  std::string detail = error.message != nullptr ? error.message : name;
  const StepStatus code = bus::StepStatusOf(name);
  if (code == StepStatus::kUnavailable) detail = "the Cobaltix service cannot be reached (" + detail + ")";
  return StepResult(code, detail).Within(member);
}

// A null argument sends an empty signature, anything else one string. json is written only when a
// string was read, so on failure the caller's value stays as it was.
StepResult BusDriveSteps::CallForJson(const char* member, const char* argument, std::string& json) {
  std::lock_guard lock(m_mutex);
  if (StepResult connected = ConnectLocked(); connected.Failed()) return connected;
  SdBusError error;
  sd_bus_message* reply = nullptr;
  const int r = argument == nullptr ? m_api.CallMethod(m_bus, bus::kServiceName, bus::kObjectPath, bus::kInterface,
                                                       member, &error, &reply, "")
                                    : m_api.CallMethod(m_bus, bus::kServiceName, bus::kObjectPath, bus::kInterface,
                                                       member, &error, &reply, "s", argument);
  if (r < 0) {
    // Must come before ErrorFree, which releases the name and message that FromError copies.
    StepResult failed = FromError(error, member);
    m_api.ErrorFree(&error);
    return failed;
  }
  const char* text = nullptr;
  const bool read = m_api.Read(reply, "s", &text) >= 0 && text != nullptr;
  // The text points into the reply's own memory, so it is copied before the reply is released.
  if (read) json = text;
  m_api.MessageUnref(reply);
  return read ? StepResult(status::kSuccess) : StepResult(StepStatus::kFailed, kTextUnreadable).Within(member);
}

StepResult BusDriveSteps::ListDrives(DriveList& list) {
  std::string json;
  if (StepResult r = CallForJson(bus::kListDrives, nullptr, json); r.Failed()) return r;
  // An answer that does not parse is kFailed rather than kUnavailable, because the service did
  // reply.
  return DriveListFromJson(json, list) ? StepResult(status::kSuccess)
                                       : StepResult(StepStatus::kFailed, kTextUnreadable);
}

StepResult BusDriveSteps::CheckDrive(const std::string& id, DriveCheck& check) {
  std::string json;
  if (StepResult r = CallForJson(bus::kCheckDrive, id.c_str(), json); r.Failed()) return r;
  return DriveCheckFromJson(json, check) ? StepResult(status::kSuccess)
                                         : StepResult(StepStatus::kFailed, kTextUnreadable);
}

StepResult BusDriveSteps::ReadHistory(HistoryListing& history) {
  std::string json;
  if (StepResult r = CallForJson(bus::kReadHistory, nullptr, json); r.Failed()) return r;
  return HistoryListingFromJson(json, history) ? StepResult(status::kSuccess)
                                               : StepResult(StepStatus::kFailed, kTextUnreadable);
}

StepResult BusDriveSteps::IdentifyDisk(const std::string& devicePath, DiskIdentity& identity) {
  std::string json;
  if (StepResult r = CallForJson(bus::kIdentifyDisk, devicePath.c_str(), json); r.Failed()) return r;
  return DiskIdentityFromJson(json, identity) ? StepResult(status::kSuccess)
                                              : StepResult(StepStatus::kFailed, kTextUnreadable);
}

StepResult BusDriveSteps::RecordInto(int fd, bool keepSerial) {
  // sd-bus reads a "b" argument as an int from the variable arguments, so the bool is widened
  // explicitly.
  return CallWithFds(bus::kRecordInto, "hb", fd, static_cast<int>(keepSerial));
}

StepResult BusDriveSteps::StartInstaller(int installerFd, int signatureFd, const std::string&) {
  // The service names the program itself; the local path means nothing to it.
  return CallWithFds(bus::kStartInstaller, "hh", installerFd, signatureFd);
}

// types must describe exactly fd and second, in that order, because the variable arguments are
// read by it. The null reply means that success is judged by the return code alone.
StepResult BusDriveSteps::CallWithFds(const char* member, const char* types, int fd, int second) {
  std::lock_guard lock(m_mutex);
  if (StepResult connected = ConnectLocked(); connected.Failed()) return connected;
  SdBusError error;
  const int r = m_api.CallMethod(m_bus, bus::kServiceName, bus::kObjectPath, bus::kInterface, member, &error, nullptr,
                                 types, fd, second);
  if (r >= 0) return status::kSuccess;
  StepResult failed = FromError(error, member);
  m_api.ErrorFree(&error);
  return failed;
}

void BusDriveSteps::ReadProgress(UpdateProgress& progress) {
  uint32_t percent = 0;
  uint64_t sent = 0;
  uint64_t total = 0;
  SdBusError error;
  // The && chain stops at the first failure, so one error object serves all three reads, and
  // progress changes only when all three values were read. Otherwise the previous figures stay.
  if (m_api.GetPropertyTrivial(m_bus, bus::kServiceName, bus::kObjectPath, bus::kInterface, bus::kPropertyPercentage,
                               &error, 'u', &percent) >= 0 &&
      m_api.GetPropertyTrivial(m_bus, bus::kServiceName, bus::kObjectPath, bus::kInterface, bus::kPropertyBytesSent,
                               &error, 't', &sent) >= 0 &&
      m_api.GetPropertyTrivial(m_bus, bus::kServiceName, bus::kObjectPath, bus::kInterface, bus::kPropertyBytesTotal,
                               &error, 't', &total) >= 0) {
    progress.percent = static_cast<int>(percent);
    progress.bytesSent = sent;
    progress.bytesTotal = total;
  }
  m_api.ErrorFree(&error);
}

StepResult BusDriveSteps::UpdateDrive(const std::string& id, const std::string& imageSha256,
                                      const ProgressCallback& onProgress, UpdateEnd& end) {
  // Cleared first, so that a failure on the way never leaves the result of an earlier run in end.
  end = {};
  std::lock_guard lock(m_mutex);
  if (StepResult connected = ConnectLocked(); connected.Failed()) return connected;
  PendingAnswer answer;
  answer.api = &m_api;
  sd_bus_slot* slot = nullptr;
  int r = m_api.CallMethodAsync(m_bus, &slot, bus::kServiceName, bus::kObjectPath, bus::kInterface, bus::kUpdateDrive,
                                OnAnswer, &answer, "ss", id.c_str(), imageSha256.c_str());
  if (r < 0) return StepResult(StepStatus::kUnavailable, std::strerror(-r)).Within(bus::kUpdateDrive);
  // The answer comes when the run has ended (within the bus's call timeout set above).
  UpdateProgress progress;
  progress.state = kStateUpdating;
  while (!answer.done) {
    r = m_api.Process(m_bus);
    if (r < 0) break;
    // More messages may be queued, so they are handled before waiting; the loop condition then
    // sees whether one was the answer.
    if (r > 0) continue;
    if (answer.done) break;
    r = m_api.Wait(m_bus, kProgressPollUs);
    if (r < 0) break;
    // Skipped once the answer is in, so no progress is reported after the end of the run.
    if (!answer.done && onProgress) {
      ReadProgress(progress);
      onProgress(progress);
    }
  }
  // Releasing the slot drops the pending call when the loop ended early; its callback would
  // otherwise write to answer after this function's stack is gone.
  m_api.SlotUnref(slot);
  // Without an answer the loop can only have ended on a negative r, so -r is a valid errno here.
  if (!answer.done) return StepResult(StepStatus::kUnavailable, std::strerror(-r)).Within(bus::kUpdateDrive);
  StepResult result = status::kSuccess;
  // This error belongs to the reply, so it is not freed separately and must be used before the
  // MessageUnref below.
  if (const SdBusError* error = m_api.MessageError(answer.reply); error != nullptr) {
    result = FromError(*error, bus::kUpdateDrive);
  } else {
    const char* text = nullptr;
    if (m_api.Read(answer.reply, "s", &text) < 0 || text == nullptr || !UpdateEndFromJson(text, end)) {
      result = StepResult(StepStatus::kFailed, kTextUnreadable).Within(bus::kUpdateDrive);
    }
  }
  m_api.MessageUnref(answer.reply);
  return result;
}

}  // namespace cobaltix
