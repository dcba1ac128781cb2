#pragma once
// Asks polkit whether a caller may take a step: CheckAuthorization with the caller's unique
// bus name as the subject, asynchronously (an authentication dialog may stay open for
// minutes while the service answers others), and cancelled when the caller leaves the bus
// before the answer came.
#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace cobaltix {

class Authorization {
 public:
  // allowed, or why not. Called once on the bus's loop, or never when the caller left.
  using Done = std::function<void(bool allowed, const std::string& why)>;

  explicit Authorization(sd_bus* bus);
  ~Authorization();
  Authorization(const Authorization&) = delete;
  Authorization& operator=(const Authorization&) = delete;

  void Check(const std::string& sender, const std::string& action, Done done);
  // Checks still waiting for polkit.
  size_t Pending() const { return m_requests.size(); }

 private:
  struct Request;
  static int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);
  static int OnOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error* error);
  // Ends a request: calls done unless the caller left (then polkit is told to cancel).
  void Finish(uint64_t id, bool callerLeft, bool allowed, const std::string& why);

  sd_bus* m_bus;
  std::map<uint64_t, std::unique_ptr<Request>> m_requests;
  uint64_t m_next = 1;
};

}  // namespace cobaltix
