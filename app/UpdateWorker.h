#pragma once
// Runs one firmware update through the drive steps on a thread of its own, because the
// update step blocks until the run has ended (and, through the service, may first wait for
// an authentication dialog). The page that starts it samples Percent() from its timer and
// is told of the end by the callback, which runs on the worker as its last act and must
// only post. The destructor waits for a worker still running: an update cannot be cancelled.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "common/Result.h"
#include "service/DriveStepTypes.h"
#include "service/IDriveSteps.h"

namespace cobaltix {

class UpdateWorker {
 public:
  using DoneCallback = std::function<void(const StepResult& result)>;

  explicit UpdateWorker(IDriveSteps& steps);
  ~UpdateWorker();
  UpdateWorker(const UpdateWorker&) = delete;
  UpdateWorker& operator=(const UpdateWorker&) = delete;

  // Updates the drive id with the image of that digest. False when a worker is already
  // running or none can be started; Join then tells why.
  bool Start(const std::string& id, const std::string& imageSha256, DoneCallback onDone);
  // Waits for the worker to end; the step's answer, and how the run ended in end.
  StepResult Join(UpdateEnd& end);
  // Progress 0-100 of the running transfer; safe from any thread.
  int Percent() const { return m_percent; }
  bool IsRunning() const { return m_running; }

 private:
  IDriveSteps& m_steps;
  std::thread m_thread;
  std::atomic<int> m_percent{0};
  std::atomic<bool> m_running{false};
  // Written by the worker before it ends, read after the join (which orders the two).
  StepResult m_result;
  UpdateEnd m_end;
};

}  // namespace cobaltix
