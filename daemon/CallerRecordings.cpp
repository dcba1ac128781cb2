#include "daemon/CallerRecordings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cobaltix {

namespace {

constexpr char kTextFull[] = "too many recordings are armed; try again when their callers have left";
constexpr char kTextCallerGone[] = "the caller left the bus";
constexpr char kTextNoCopy[] = "the recording's descriptor cannot be copied: ";

}  // namespace

struct CallerRecordings::Entry {
  CallerRecordings* owner = nullptr;
  std::string sender;
  bool keepSerial = false;
  int fd = -1;                      // armed: the service's copy, until the recording begins
  std::unique_ptr<Platform> aside;  // begun, and set aside for another caller's steps
  int nextFd = -1;                  // armed while the caller's run wrote: armed after the run
  bool nextKeepSerial = false;
  sd_bus_track* track = nullptr;
  Entry() = default;
  ~Entry() {
    if (fd >= 0) ::close(fd);
    if (nextFd >= 0) ::close(nextFd);
    sd_bus_track_unref(track);
  }
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
};

CallerRecordings::CallerRecordings(sd_bus* bus, InProcessDriveSteps& steps, const std::atomic<bool>& running)
    : m_bus(bus), m_steps(steps), m_running(running) {}

CallerRecordings::~CallerRecordings() = default;

StepResult CallerRecordings::Arm(sd_bus_message* m, int fd, bool keepSerial) {
  const std::string sender = sd_bus_message_get_sender(m);
  const auto existing = m_entries.find(sender);
  if (existing == m_entries.end() && m_entries.size() >= kMaxRecordings) {
    return StepResult(StepStatus::kBusy, kTextFull);
  }
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return StepResult(StepStatus::kFailed, kTextNoCopy + std::string(std::strerror(errno)));
  if (existing != m_entries.end()) {
    Entry& entry = *existing->second;
    if (sender == m_owner && m_running) {
      // The run writes into the caller's recording to its end; the new one follows it.
      if (entry.nextFd >= 0) ::close(entry.nextFd);
      entry.nextFd = copy;
      entry.nextKeepSerial = keepSerial;
      return status::kSuccess;
    }
    if (sender == m_owner) {
      m_steps.StopRecording();
      m_owner.clear();
    }
    entry.aside.reset();
    if (entry.fd >= 0) ::close(entry.fd);
    entry.fd = copy;
    entry.keepSerial = keepSerial;
    return status::kSuccess;
  }
  auto entry = std::make_unique<Entry>();
  entry->owner = this;
  entry->sender = sender;
  entry->keepSerial = keepSerial;
  entry->fd = copy;
  // Also tells whether the caller is still there: one that left already arms nothing.
  int r = sd_bus_track_new(m_bus, &entry->track, OnCallerGone, entry.get());
  if (r >= 0) r = sd_bus_track_add_sender(entry->track, m);
  if (r < 0) return StepResult(StepStatus::kFailed, kTextCallerGone);
  m_entries[sender] = std::move(entry);
  return status::kSuccess;
}

StepResult CallerRecordings::Begin(const std::string& sender) {
  if (sender == m_owner) return status::kSuccess;
  if (!m_owner.empty()) {
    std::unique_ptr<Platform> running = m_steps.TakeRecording();
    if (const auto owner = m_entries.find(m_owner); owner != m_entries.end()) owner->second->aside = std::move(running);
    m_owner.clear();
    m_ownerLeft = false;
  }
  const auto found = m_entries.find(sender);
  if (found == m_entries.end()) return status::kSuccess;
  Entry& entry = *found->second;
  if (entry.aside) {
    m_steps.GiveRecording(std::move(entry.aside));
    m_owner = sender;
    return status::kSuccess;
  }
  if (entry.fd < 0) return status::kSuccess;
  const StepResult begun = m_steps.RecordInto(entry.fd, entry.keepSerial);
  if (begun.Failed()) {
    // Told once; the caller's later steps go unrecorded unless it arms another.
    m_entries.erase(found);
    return begun;
  }
  // The recording holds a copy of its own.
  ::close(entry.fd);
  entry.fd = -1;
  m_owner = sender;
  return status::kSuccess;
}

void CallerRecordings::RunEnded() {
  if (m_owner.empty()) return;
  const auto owner = m_entries.find(m_owner);
  const bool rearmed = owner != m_entries.end() && owner->second->nextFd >= 0;
  if (!m_ownerLeft && !rearmed) return;
  m_steps.StopRecording();
  m_owner.clear();
  m_ownerLeft = false;
  if (rearmed) {
    Entry& entry = *owner->second;
    entry.fd = entry.nextFd;
    entry.keepSerial = entry.nextKeepSerial;
    entry.nextFd = -1;
  }
}

int CallerRecordings::OnCallerGone(sd_bus_track*, void* userdata) {
  auto* entry = static_cast<Entry*>(userdata);
  // Ends the entry, and with it this track (the bus keeps it alive until this returns).
  entry->owner->Drop(entry->sender);
  return 0;
}

void CallerRecordings::Drop(const std::string& sender) {
  const auto found = m_entries.find(sender);
  if (found == m_entries.end()) return;
  // sender may be the entry's own name (OnCallerGone), gone with the entry: compare first.
  const bool wasOwner = sender == m_owner;
  m_entries.erase(found);
  if (!wasOwner) return;
  if (m_running) {
    m_ownerLeft = true;
    return;
  }
  m_steps.StopRecording();
  m_owner.clear();
}

}  // namespace cobaltix
