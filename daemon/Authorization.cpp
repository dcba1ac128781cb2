/*
 * Runs polkit checks without blocking the bus loop. Check takes a place in the quick quota,
 * watches the caller's name and sends the question; OnReply then ends the request or hands it to
 * AskWithDialog, which trades the quick place for a dialog place and asks again. Waiting requests
 * are owned by m_requests, and Finish ends one by id: it removes the entry, gives the place back,
 * and then either calls done or cancels at polkit. The bus callbacks get a bare pointer to the
 * request, so it must keep its address and drop its slots when it dies.
 */
#include "daemon/Authorization.h"

#include <unistd.h>

#include <cstring>

namespace cobaltix {

namespace {

constexpr char kPolkitName[] = "org.freedesktop.PolicyKit1";
constexpr char kPolkitPath[] = "/org/freedesktop/PolicyKit1/Authority";
constexpr char kPolkitInterface[] = "org.freedesktop.PolicyKit1.Authority";
constexpr uint32_t kNoInteraction = 0;
// The user may be asked to authenticate.
constexpr uint32_t kAllowUserInteraction = 1;
// Longer than anyone leaves an authentication dialog open.
constexpr uint64_t kCheckTimeoutUs = 30ull * 60 * 1000 * 1000;
constexpr char kTextRefused[] = "the system's policy does not allow this";
constexpr char kTextNoInteraction[] =
    "the system's policy asks for authentication, and the call does not allow interactive authorization";
constexpr char kTextNoPolkit[] = "the authorization could not be checked: ";
constexpr char kTextUnreadable[] = "unreadable answer";
constexpr char kTextTooManyChecks[] = "too many authorization checks of this caller or user are waiting";
constexpr char kTextTooManyDialogs[] = "too many authentication dialogs of this caller or user are open";

}  // namespace

// One waiting check. Its address is the userdata of both slots, so it lives behind a unique_ptr
// and cannot be copied; moving that pointer into the map leaves the address as it is.
struct Authorization::Request {
  Authorization* owner = nullptr;
  uint64_t id = 0;
  std::string sender;
  uid_t uid = 0;
  std::string action;
  Details details;
  bool interactive = false;
  Stage stage = Stage::kQuick;
  CheckQuota* place = nullptr;  // the quota this request holds a place in
  std::string cancelId;
  std::chrono::steady_clock::time_point begun;
  Done done;
  sd_bus_slot* call = nullptr;
  sd_bus_slot* leave = nullptr;
  Request() = default;
  // Dropping the slots withdraws the pending call and the match, so that neither can call back
  // with a destroyed request.
  ~Request() {
    sd_bus_slot_unref(call);
    sd_bus_slot_unref(leave);
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
};

Authorization::Authorization(sd_bus* bus) : m_bus(bus) {}

// Requests still waiting are dropped without calling done; whoever owes their callers an answer
// runs AbandonAll first.
Authorization::~Authorization() = default;

void Authorization::Check(const std::string& sender, uid_t uid, const std::string& action, Details details,
                          bool interactive, Done done) {
  // Nothing is held yet, so there is no place to give back. Here, as when sending fails, done runs
  // before Check returns.
  if (!m_quick.Take(sender, uid)) {
    done(StepResult(StepStatus::kBusy, kTextTooManyChecks));
    return;
  }
  auto request = std::make_unique<Request>();
  request->owner = this;
  request->id = m_next++;
  request->sender = sender;
  request->uid = uid;
  request->action = action;
  request->details = std::move(details);
  request->interactive = interactive;
  request->begun = std::chrono::steady_clock::now();
  request->done = std::move(done);
  request->place = &m_quick;

  // Watched first, so that a caller leaving while polkit thinks is seen.
  const std::string rule =
      "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
      "member='NameOwnerChanged',arg0='" +
      sender + "'";
  sd_bus_add_match(m_bus, &request->leave, rule.c_str(), OnOwnerChanged, request.get());

  const int r = Ask(*request);
  if (r < 0) {
    // The request is not in m_requests yet and Finish would not find it, so its place is given
    // back by hand.
    m_quick.Give(sender, uid);
    Done failed = std::move(request->done);
    failed(StepResult(StepStatus::kNotAuthorized, kTextNoPolkit + std::string(std::strerror(-r))));
    return;
  }
  // Storing it after the call is sent is early enough: the reply is delivered when the loop next
  // processes the bus, not from within Ask.
  m_requests[request->id] = std::move(request);
}

// Once a step fails, r stays negative, the later steps are skipped and that first error is
// returned. Request 7 of process 812 asks as cobaltixd-812-7, and then as cobaltixd-812-7-dialog.
int Authorization::Ask(Request& request) {
  // A cancellation names one call: each stage has its own id.
  request.cancelId = "cobaltixd-" + std::to_string(::getpid()) + "-" + std::to_string(request.id) +
                     (request.stage == Stage::kQuick ? "" : "-dialog");
  const uint32_t flags = request.stage == Stage::kQuick ? kNoInteraction : kAllowUserInteraction;
  // Releases the quick call's slot before the dialog's call stores its own; in the first stage it
  // is null.
  request.call = sd_bus_slot_unref(request.call);
  sd_bus_message* call = nullptr;
  int r =
      sd_bus_message_new_method_call(m_bus, &call, kPolkitName, kPolkitPath, kPolkitInterface, "CheckAuthorization");
  if (r >= 0) {
    // The subject is a kind and a dictionary; the 1 is the number of its entries, here just the
    // name.
    r = sd_bus_message_append(call, "(sa{sv})s", "system-bus-name", 1, "name", "s", request.sender.c_str(),
                              request.action.c_str());
  }
  // The dictionary is part of the call's signature, so it is opened and closed even when there are
  // no details.
  if (r >= 0) r = sd_bus_message_open_container(call, 'a', "{ss}");
  for (const auto& [key, value] : request.details) {
    if (r >= 0) r = sd_bus_message_append(call, "{ss}", key.c_str(), value.c_str());
  }
  if (r >= 0) r = sd_bus_message_close_container(call);
  if (r >= 0) r = sd_bus_message_append(call, "us", flags, request.cancelId.c_str());
  if (r >= 0) r = sd_bus_call_async(m_bus, &request.call, call, OnReply, &request, kCheckTimeoutUs);
  sd_bus_message_unref(call);
  return r;
}

void Authorization::AskWithDialog(Request& request) {
  m_quick.Give(request.sender, request.uid);
  // Cleared before Finish can run below, which would otherwise give the quick place back a second
  // time.
  request.place = nullptr;
  if (!m_dialog.Take(request.sender, request.uid)) {
    Finish(request.id, false, StepResult(StepStatus::kBusy, kTextTooManyDialogs));
    return;
  }
  // Place and stage are set before asking: Ask picks its flag and cancellation id by the stage,
  // and if it fails Finish gives the dialog place back.
  request.place = &m_dialog;
  request.stage = Stage::kDialog;
  if (const int r = Ask(request); r < 0) {
    Finish(request.id, false, StepResult(StepStatus::kNotAuthorized, kTextNoPolkit + std::string(std::strerror(-r))));
  }
}

int Authorization::OnReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* request = static_cast<Request*>(userdata);
  Authorization* self = request->owner;
  const sd_bus_error* error = sd_bus_message_get_error(reply);
  // Each Finish below destroys the request, so nothing may touch it afterwards.
  if (error != nullptr) {
    self->Finish(request->id, false,
                 StepResult(StepStatus::kNotAuthorized,
                            kTextNoPolkit + std::string(error->message ? error->message : error->name)));
    return 0;
  }
  int authorized = 0;
  int challenge = 0;
  int r = sd_bus_message_enter_container(reply, 'r', "bba{ss}");
  if (r >= 0) r = sd_bus_message_read(reply, "bb", &authorized, &challenge);
  if (r < 0) {
    self->Finish(request->id, false,
                 StepResult(StepStatus::kNotAuthorized, kTextNoPolkit + std::string(kTextUnreadable)));
    return 0;
  }
  // The order decides: a grant wins over a challenge. A challenge in answer to the dialog itself
  // ends as a refusal, so a request is asked at most twice.
  if (authorized != 0) {
    self->Finish(request->id, false, status::kSuccess);
  } else if (challenge != 0 && request->stage == Stage::kQuick && request->interactive) {
    self->AskWithDialog(*request);
  } else if (challenge != 0 && request->stage == Stage::kQuick) {
    self->Finish(request->id, false, StepResult(StepStatus::kNotAuthorized, kTextNoInteraction));
  } else {
    self->Finish(request->id, false, StepResult(StepStatus::kNotAuthorized, kTextRefused));
  }
  return 0;
}

int Authorization::OnOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* request = static_cast<Request*>(userdata);
  const char* name = nullptr;
  const char* oldOwner = nullptr;
  const char* newOwner = nullptr;
  if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
  // The signal also tells of a name gaining an owner; an empty new owner means that the caller is
  // gone.
  if (name != nullptr && request->sender == name && (newOwner == nullptr || *newOwner == '\0')) {
    request->owner->Finish(request->id, true, {});
  }
  return 0;
}

bool Authorization::WaitingSince(std::chrono::steady_clock::duration age) const {
  const auto now = std::chrono::steady_clock::now();
  for (const auto& [id, request] : m_requests) {
    // begun is set once, in Check, so the age covers the quick and the dialog stage together.
    if (now - request->begun < age) return true;
  }
  return false;
}

void Authorization::AbandonAll(const StepResult& verdict) {
  // Starts over from the first entry each time, because Finish erases it and done may change the
  // map. A check begun by a done is therefore abandoned too.
  while (!m_requests.empty()) {
    const uint64_t id = m_requests.begin()->first;
    // Copied because Finish destroys the request that holds it.
    const std::string cancelId = m_requests.begin()->second->cancelId;
    Finish(id, false, verdict);
    sd_bus_call_method_async(m_bus, nullptr, kPolkitName, kPolkitPath, kPolkitInterface, "CancelCheckAuthorization",
                             nullptr, nullptr, "s", cancelId.c_str());
  }
}

void Authorization::Finish(uint64_t id, bool callerLeft, const StepResult& verdict) {
  const auto found = m_requests.find(id);
  if (found == m_requests.end()) return;
  // Taken out of the map, and its place given back, before done runs, so that done may start a new
  // check. The local pointer keeps the request alive until done returns.
  std::unique_ptr<Request> request = std::move(found->second);
  m_requests.erase(found);
  if (request->place != nullptr) request->place->Give(request->sender, request->uid);
  if (callerLeft) {
    // Nobody is left to answer: polkit closes its dialog, and the step is never taken.
    sd_bus_call_method_async(m_bus, nullptr, kPolkitName, kPolkitPath, kPolkitInterface, "CancelCheckAuthorization",
                             nullptr, nullptr, "s", request->cancelId.c_str());
    return;
  }
  request->done(verdict);
}

}  // namespace cobaltix
