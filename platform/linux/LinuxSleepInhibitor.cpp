/*
 * Asks logind for an inhibitor lock and wraps the descriptor it returns in an object whose
 * destruction ends the lock. Each call opens its own bus connection and closes it before
 * returning, since the lock depends only on the descriptor. Failures yield null with the reason in
 * `why`.
 */
#include "platform/linux/LinuxSleepInhibitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace cobaltix {
namespace {

constexpr char kLogindService[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kLogindManager[] = "org.freedesktop.login1.Manager";
// A bus that does not answer must not hold up the update for long.
constexpr uint64_t kCallTimeoutMicroseconds = 5'000'000;

// The descriptor logind handed out; closing it releases the inhibitor.
class InhibitorFd : public ISleepInhibitor::Lock {
 public:
  explicit InhibitorFd(int fd) : m_fd(fd) {}
  ~InhibitorFd() override { ::close(m_fd); }
  // A copy would close the same descriptor number twice.
  InhibitorFd(const InhibitorFd&) = delete;
  InhibitorFd& operator=(const InhibitorFd&) = delete;

 private:
  int m_fd;
};

std::string NotBlocked(const std::string& reason) { return std::string(kTextSleepNotBlocked) + ": " + reason; }

// sd-bus returns errors as negated errno values: -2 gives the text for ENOENT.
std::string ErrnoText(int negative) { return std::strerror(negative < 0 ? -negative : negative); }

}  // namespace

std::unique_ptr<ISleepInhibitor::Lock> LinuxSleepInhibitor::Inhibit(std::string& why) {
  why.clear();
  if (!m_api.IsLoaded()) {
    why = NotBlocked(m_api.LoadResult().detail());
    return nullptr;
  }
  sd_bus* bus = nullptr;
  int result = m_api.OpenSystem(&bus);
  if (result < 0) {
    why = NotBlocked("no system bus (" + ErrnoText(result) + ")");
    return nullptr;
  }
  m_api.SetMethodCallTimeout(bus, kCallTimeoutMicroseconds);

  SdBusError error;
  sd_bus_message* reply = nullptr;
  result = m_api.CallMethod4s(bus, kLogindService, kLogindPath, kLogindManager, "Inhibit", &error, &reply, kInhibitWhat,
                              kInhibitWho, kInhibitWhy, kInhibitMode);
  int fd = -1;
  if (result < 0) {
    // The text is assembled before ErrorFree below releases the error's strings.
    why = NotBlocked(std::string("logind did not take the inhibitor (") +
                     (error.name != nullptr ? error.name : ErrnoText(result).c_str()) +
                     (error.message != nullptr ? std::string(": ") + error.message : std::string()) + ")");
  } else {
    // Only a positive ReadFd result means a descriptor was read. The copy is numbered 3 or higher,
    // clear of the standard streams, and closes on exec so a started program cannot prolong the
    // lock.
    int owned = -1;
    result = m_api.ReadFd(reply, &owned);
    // The reply owns its descriptor and closes it with the message: keep a copy.
    if (result > 0) fd = ::fcntl(owned, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) why = NotBlocked("logind's answer held no usable descriptor");
  }
  // Success and failure both pass here; the duplicate outlives the reply.
  m_api.MessageUnref(reply);
  m_api.ErrorFree(&error);
  m_api.FlushCloseUnref(bus);
  if (fd < 0) return nullptr;
  return std::make_unique<InhibitorFd>(fd);
}

}  // namespace cobaltix
