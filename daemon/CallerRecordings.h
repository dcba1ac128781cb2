#pragma once
// The recordings callers asked for (RecordInto), one per caller by its unique bus name, each
// in the service's copy of the caller's descriptor. A recording holds the caller's own
// steps only: another caller's steps set it aside (the engine runs them unrecorded, or into
// that caller's recording) and the owner's next step takes it up again, in the same file.
// An entry ends, its descriptor closed, when its caller leaves the bus (sd_bus_track); a
// recording that a run writes into ends when the run has. The table is capped, the running
// recording included; when it is full a new caller is told busy, and nobody's recording is
// ever dropped for another's.
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "common/Result.h"
#include "platform/Platform.h"
#include "service/InProcessDriveSteps.h"

namespace cobaltix {

class CallerRecordings {
 public:
  static constexpr size_t kMaxRecordings = 16;

  // running: whether an update runs now (it writes into its caller's recording).
  CallerRecordings(sd_bus* bus, InProcessDriveSteps& steps, const std::atomic<bool>& running);
  ~CallerRecordings();
  CallerRecordings(const CallerRecordings&) = delete;
  CallerRecordings& operator=(const CallerRecordings&) = delete;

  // Arms a recording of the steps of m's sender into a copy of fd (a regular file open for
  // writing, checked before), replacing the sender's own earlier one. While the sender's
  // update writes into its recording, that one goes on to the run's end and the new one
  // is armed then: the loop never waits for the run.
  StepResult Arm(sd_bus_message* m, int fd, bool keepSerial);
  // Before a step of sender, with no run going: its recording runs, nobody else's does.
  StepResult Begin(const std::string& sender);
  // After a run: the recording of a caller who left during it ends now, and one armed
  // again during it takes its place.
  void RunEnded();
  size_t Count() const { return m_entries.size(); }

 private:
  struct Entry;
  static int OnCallerGone(sd_bus_track* track, void* userdata);
  // The caller left: its entry and descriptor go, and its recording ends unless a run
  // writes into it (then RunEnded ends it).
  void Drop(const std::string& sender);

  sd_bus* m_bus;
  InProcessDriveSteps& m_steps;
  const std::atomic<bool>& m_running;
  std::map<std::string, std::unique_ptr<Entry>> m_entries;
  std::string m_owner;       // whose recording the engine writes now; empty: nobody's
  bool m_ownerLeft = false;  // the owner left while a run wrote into its recording
};

}  // namespace cobaltix
