#include "daemon/Authorization.h"

#include <unistd.h>

#include <cstring>

namespace cobaltix {

namespace {

constexpr char kPolkitName[] = "org.freedesktop.PolicyKit1";
constexpr char kPolkitPath[] = "/org/freedesktop/PolicyKit1/Authority";
constexpr char kPolkitInterface[] = "org.freedesktop.PolicyKit1.Authority";
// The user may be asked to authenticate.
constexpr uint32_t kAllowUserInteraction = 1;
// Longer than anyone leaves an authentication dialog open.
constexpr uint64_t kCheckTimeoutUs = 30ull * 60 * 1000 * 1000;
constexpr char kTextRefused[] = "the system's policy does not allow this";
constexpr char kTextNoPolkit[] = "the authorization could not be checked: ";

}  // namespace

struct Authorization::Request {
  Authorization* owner = nullptr;
  uint64_t id = 0;
  std::string sender;
  std::string cancelId;
  Done done;
  sd_bus_slot* call = nullptr;
  sd_bus_slot* leave = nullptr;
  ~Request() {
    sd_bus_slot_unref(call);
    sd_bus_slot_unref(leave);
  }
};

Authorization::Authorization(sd_bus* bus) : m_bus(bus) {}

Authorization::~Authorization() = default;

void Authorization::Check(const std::string& sender, const std::string& action, Done done) {
  auto request = std::make_unique<Request>();
  request->owner = this;
  request->id = m_next++;
  request->sender = sender;
  request->cancelId = "cobaltixd-" + std::to_string(::getpid()) + "-" + std::to_string(request->id);
  request->done = std::move(done);

  // Watched first, so that a caller leaving while polkit thinks is seen.
  const std::string rule =
      "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
      "member='NameOwnerChanged',arg0='" + sender + "'";
  sd_bus_add_match(m_bus, &request->leave, rule.c_str(), OnOwnerChanged, request.get());

  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(m_bus, &call, kPolkitName, kPolkitPath, kPolkitInterface, "CheckAuthorization");
  if (r >= 0) r = sd_bus_message_append(call, "(sa{sv})s", "system-bus-name", 1, "name", "s", sender.c_str(), action.c_str());
  if (r >= 0) r = sd_bus_message_append(call, "a{ss}us", 0, kAllowUserInteraction, request->cancelId.c_str());
  if (r >= 0) r = sd_bus_call_async(m_bus, &request->call, call, OnReply, request.get(), kCheckTimeoutUs);
  sd_bus_message_unref(call);
  if (r < 0) {
    Done failed = std::move(request->done);
    failed(false, kTextNoPolkit + std::string(std::strerror(-r)));
    return;
  }
  m_requests[request->id] = std::move(request);
}

int Authorization::OnReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* request = static_cast<Request*>(userdata);
  const sd_bus_error* error = sd_bus_message_get_error(reply);
  if (error != nullptr) {
    request->owner->Finish(request->id, false, false, kTextNoPolkit + std::string(error->message ? error->message : error->name));
    return 0;
  }
  int authorized = 0;
  int challenge = 0;
  int r = sd_bus_message_enter_container(reply, 'r', "bba{ss}");
  if (r >= 0) r = sd_bus_message_read(reply, "bb", &authorized, &challenge);
  if (r < 0) {
    request->owner->Finish(request->id, false, false, kTextNoPolkit + std::string("unreadable answer"));
    return 0;
  }
  request->owner->Finish(request->id, false, authorized != 0, authorized != 0 ? std::string() : kTextRefused);
  return 0;
}

int Authorization::OnOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* request = static_cast<Request*>(userdata);
  const char* name = nullptr;
  const char* oldOwner = nullptr;
  const char* newOwner = nullptr;
  if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
  if (name != nullptr && request->sender == name && (newOwner == nullptr || *newOwner == '\0')) {
    request->owner->Finish(request->id, true, false, {});
  }
  return 0;
}

void Authorization::Finish(uint64_t id, bool callerLeft, bool allowed, const std::string& why) {
  const auto found = m_requests.find(id);
  if (found == m_requests.end()) return;
  std::unique_ptr<Request> request = std::move(found->second);
  m_requests.erase(found);
  if (callerLeft) {
    // Nobody is left to answer: polkit closes its dialog, and the step is never taken.
    sd_bus_call_method_async(m_bus, nullptr, kPolkitName, kPolkitPath, kPolkitInterface, "CancelCheckAuthorization",
                             nullptr, nullptr, "s", request->cancelId.c_str());
    return;
  }
  request->done(allowed, why);
}

}  // namespace cobaltix
