#pragma once
// Asks polkit whether a caller may take a step: CheckAuthorization with the caller's unique
// bus name as the subject, asynchronously (an authentication dialog may stay open for
// minutes while the service answers others), and cancelled when the caller leaves the bus
// before the answer came. polkit is first asked without interaction, which it answers at
// once; only an action that needs authentication is asked again with the dialog, and only
// when the caller's message allows interactive authorization (else it is refused at once,
// as polkit would refuse without an agent). The details go to polkit with every check, for
// its message ($(key)) and the agent; they are the service's own words, never a caller's. Checks
// waiting for polkit are capped per caller, per user and in all (CheckQuota), the quick ones
// and those with a dialog separately; beyond a cap the caller is told busy at once. Both
// overall caps together stay below the 128 replies the bus lets one connection wait for
// (cancellations expect no reply).
#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/Result.h"
#include "daemon/CheckQuota.h"

namespace cobaltix {

class Authorization {
 public:
  // Success, or why not (kNotAuthorized, kBusy). Called once on the bus's loop, or never
  // when the caller left.
  using Done = std::function<void(const StepResult& verdict)>;
  // polkit's details (key, value), in the order given.
  using Details = std::vector<std::pair<std::string, std::string>>;

  // Checks asked without interaction: polkit answers them at once, so these caps only hold
  // when polkit itself does not answer.
  static constexpr CheckQuota::Caps kQuickCaps{4, 8, 64};
  // Checks with an authentication dialog, which may wait as long as its user lets it.
  static constexpr CheckQuota::Caps kDialogCaps{2, 2, 32};

  explicit Authorization(sd_bus* bus);
  ~Authorization();
  Authorization(const Authorization&) = delete;
  Authorization& operator=(const Authorization&) = delete;

  // interactive: the caller allows polkit to ask for a password (its message's flag).
  void Check(const std::string& sender, uid_t uid, const std::string& action, Details details, bool interactive,
             Done done);
  // Whether a check begun less than `age` ago still waits.
  bool WaitingSince(std::chrono::steady_clock::duration age) const;
  // Answers every check still waiting with verdict, and tells polkit to drop them.
  void AbandonAll(const StepResult& verdict);

 private:
  struct Request;
  enum class Stage { kQuick, kDialog };

  static int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);
  static int OnOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error* error);
  // Sends the request's CheckAuthorization for its stage; a negative errno when that fails.
  int Ask(Request& request);
  // The action needs authentication: asked again with the dialog, when a place is free.
  void AskWithDialog(Request& request);
  // Ends a request: calls done unless the caller left (then polkit is told to cancel).
  void Finish(uint64_t id, bool callerLeft, const StepResult& verdict);

  sd_bus* m_bus;
  std::map<uint64_t, std::unique_ptr<Request>> m_requests;
  uint64_t m_next = 1;
  CheckQuota m_quick{kQuickCaps};
  CheckQuota m_dialog{kDialogCaps};
};

}  // namespace cobaltix
