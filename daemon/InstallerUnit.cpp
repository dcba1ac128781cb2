/*
 * Asks systemd over the bus to run the sealed installer as a transient service and reports through
 * one callback how its start went. Start subscribes to the end of jobs, then queues the call; the
 * answer handler keeps the path of the job systemd made, and the job handler waits for that same
 * path to be removed. A failure at any step, a refusal and the job's end all meet in Finish, which
 * drops both subscriptions and runs the callback. The handlers run from the bus's event loop and
 * share the state without a lock.
 */
#include "daemon/InstallerUnit.h"

#include <cstring>
#include <string>

#include "daemon/VerifiedInstaller.h"
#include "platform/IInstallerStarter.h"

namespace cobaltix {

namespace {

constexpr char kSystemd[] = "org.freedesktop.systemd1";
constexpr char kManagerPath[] = "/org/freedesktop/systemd1";
constexpr char kManager[] = "org.freedesktop.systemd1.Manager";
constexpr char kUnitExists[] = "org.freedesktop.systemd1.UnitExists";
constexpr char kJobDone[] = "done";
// The sealed copy, as the unit's standard input.
constexpr char kExecPath[] = "/proc/self/fd/0";
constexpr char kDescription[] = "Cobaltix self-update installer";
// Type=exec: the start job ends once the installer was executed, not when it ends.
constexpr char kServiceType[] = "exec";
// Gone from systemd once ended, failed or not, so that the next installer can take the name.
constexpr char kCollectMode[] = "inactive-or-failed";
constexpr char kJournal[] = "journal";
// A package manager's files are readable by all; the service's own umask is root's alone.
constexpr uint32_t kInstallerUmask = 0022;
constexpr char kTextRunning[] = "an installer is running already";
constexpr char kTextNotStarted[] = "systemd did not start the installer: ";
constexpr char kTextNoJob[] = "no job in its answer";
constexpr char kTextJobEnded[] = "the installer's start ended with: ";

}  // namespace

// Dropping the slots cancels a call still waiting and the signal match, so neither handler can run
// later with a pointer to a destroyed object. The callback isn't run here.
InstallerUnit::~InstallerUnit() {
  sd_bus_slot_unref(m_call);
  sd_bus_slot_unref(m_match);
}

bool InstallerUnit::Available(sd_bus* bus) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int owned = 0;
  // The question goes to the bus itself, not to systemd, so it starts nothing and gets an answer
  // even where systemd is absent. A failed call or an unreadable answer leaves owned at 0 and
  // counts as not available.
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         &error, &reply, "s", kSystemd) >= 0) {
    if (sd_bus_message_read(reply, "b", &owned) < 0) owned = 0;
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return owned != 0;
}

void InstallerUnit::Start(int sealed, Done done) {
  // Stored before anything can fail: when building or queueing the call goes wrong, Finish runs
  // the callback before Start returns.
  m_done = std::move(done);
  // Watched before the call: the job may end before its answer is read.
  int r = sd_bus_match_signal_async(m_bus, &m_match, kSystemd, kManagerPath, kManager, "JobRemoved", OnJobRemoved,
                                    nullptr, this);
  sd_bus_message* call = nullptr;
  // From here each step runs only if the one before it succeeded, so the first negative errno
  // survives to the single check at the end.
  if (r >= 0) r = sd_bus_message_new_method_call(m_bus, &call, kSystemd, kManagerPath, kManager, "StartTransientUnit");
  if (r >= 0) r = sd_bus_message_append(call, "ss", kUnitName, "fail");
  if (r >= 0) r = sd_bus_message_open_container(call, 'a', "(sv)");
  if (r >= 0) r = sd_bus_message_append(call, "(sv)", "Description", "s", kDescription);
  if (r >= 0) r = sd_bus_message_append(call, "(sv)", "Type", "s", kServiceType);
  if (r >= 0) {
    // One command: the path to execute, then an argv of 2 strings whose first is the program name
    // rather than the path, then 0, so that a failing exit counts as a failure of the unit.
    r = sd_bus_message_append(call, "(sv)", "ExecStart", "a(sasb)", 1, kExecPath, 2, VerifiedInstaller::kProgramName,
                              IInstallerStarter::kInstallerArgument, 0);
  }
  // Type h passes the descriptor itself over the bus, which makes it descriptor 0 of the new
  // process and lets the path above lead to the sealed copy.
  if (r >= 0) r = sd_bus_message_append(call, "(sv)", "StandardInputFileDescriptor", "h", sealed);
  if (r >= 0) r = sd_bus_message_append(call, "(sv)", "StandardOutput", "s", kJournal);
  if (r >= 0) r = sd_bus_message_append(call, "(sv)", "StandardError", "s", kJournal);
  if (r >= 0) r = sd_bus_message_append(call, "(sv)", "SyslogIdentifier", "s", VerifiedInstaller::kProgramName);
  if (r >= 0) r = sd_bus_message_append(call, "(sv)", "Environment", "as", 1, VerifiedInstaller::kEnvironment);
  if (r >= 0) r = sd_bus_message_append(call, "(sv)", "UMask", "u", kInstallerUmask);
  if (r >= 0) r = sd_bus_message_append(call, "(sv)", "CollectMode", "s", kCollectMode);
  if (r >= 0) r = sd_bus_message_close_container(call);
  // The method's last argument, a list of auxiliary units, has to be present even when empty.
  if (r >= 0) r = sd_bus_message_append(call, "a(sa(sv))", 0);
  if (r >= 0) r = sd_bus_call_async(m_bus, &m_call, call, OnStartAnswered, this, 0);
  // A queued call holds a reference of its own; this gives up only the local one, and does nothing
  // if the message was never made.
  sd_bus_message_unref(call);
  if (r < 0) Finish(StepResult(StepStatus::kFailed, kTextNotStarted + std::string(std::strerror(-r))));
}

int InstallerUnit::OnStartAnswered(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<InstallerUnit*>(userdata);
  self->m_call = sd_bus_slot_unref(self->m_call);
  const sd_bus_error* error = sd_bus_message_get_error(m);
  const char* job = nullptr;
  if (error == nullptr && sd_bus_message_read(m, "o", &job) >= 0) {
    // systemd answers before it runs the job: its end is still to come, and decides.
    self->m_job = job;
    return 0;
  }
  // An answer without an error but with no readable job path leaves nothing to wait for, so the
  // start ends here as failed.
  if (error == nullptr) {
    self->Finish(StepResult(StepStatus::kFailed, kTextNotStarted + std::string(kTextNoJob)));
    return 0;
  }
  if (sd_bus_error_has_name(error, kUnitExists)) {
    self->Finish(StepResult(StepStatus::kBusy, kTextRunning));
  } else {
    self->Finish(StepResult(StepStatus::kFailed, kTextNotStarted + std::string(error->message ? error->message : "")));
  }
  return 0;
}

int InstallerUnit::OnJobRemoved(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<InstallerUnit*>(userdata);
  uint32_t id = 0;
  const char* job = nullptr;
  const char* unit = nullptr;
  const char* result = nullptr;
  // The signal comes for every job of the manager; those whose path differs from the stored one
  // belong to other units and are passed over.
  if (sd_bus_message_read(m, "uoss", &id, &job, &unit, &result) < 0 || self->m_job.empty() || self->m_job != job) {
    return 0;
  }
  if (std::strcmp(result, kJobDone) == 0) {
    self->Finish(status::kSuccess);
  } else {
    // Any result but "done" is a failure and is named in the text: "failed" gives "the installer's
    // start ended with: failed".
    self->Finish(StepResult(StepStatus::kFailed, kTextJobEnded + std::string(result)));
  }
  return 0;
}

void InstallerUnit::Finish(const StepResult& result) {
  m_call = sd_bus_slot_unref(m_call);
  m_match = sd_bus_slot_unref(m_match);
  m_job.clear();
  if (!m_done) return;
  // The callback is moved out and the member cleared before it runs, so it runs once per start,
  // and it may itself call Start without its new state being wiped afterwards.
  Done done = std::move(m_done);
  m_done = nullptr;
  done(result);
}

}  // namespace cobaltix
