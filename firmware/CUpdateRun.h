#pragma once
// The update run: power check, volume lock, the worker (re-identify the drive, then the
// image transfer), the final IDENTIFY for the new revision and the volume release. Both
// front ends drive this one sequence; neither keeps a copy of it.
//
// The wizard calls the steps one by one from its two pages:
//
//   confirmation page, user-interface thread, after the user has confirmed:
//     if (!run.PowerAllowsUpdate())          → message 1140, the page stays
//     run.LockDeviceVolumes(lockChannel, device) fails → message 1130, the page stays
//       (the lock channel belongs to the wizard; a device without volumes takes no lock)
//   progress page:
//     run.Start(device, imagePath, onDone)   user-interface thread; the worker starts
//     run.Progress()                         from the 300 ms timer (an atomic read)
//     onDone(code)                           called ON THE WORKER THREAD as its last act:
//                                            post UM_FWUPDATE_DONE and return at once
//     on UM_FWUPDATE_DONE, user-interface thread:
//       int code = run.Join();               returns at once, the worker has finished
//       success: run.IdentifyNewRevision()   → message 1090 with it, then 1091
//       failure:                             → message 1160
//       run.ReleaseDeviceVolumes(lockChannel)   on every outcome
//
// If the worker thread cannot be created, Start returns false and Join() gives 255: the
// page ends the run as a failure (message 1160, release). The object must outlive the
// worker; its destructor waits for it. PowerAllowsUpdate and LockDeviceVolumes need no started run, so
// one object owned by the wizard serves both pages.
//
// The command line calls RunAll, which performs the same steps in the same order and
// polls the progress on the calling thread while the worker runs.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "device/AtaTypes.h"
#include "device/CAtaChannel.h"
#include "firmware/CFirmwareTransfer.h"
#include "platform/Platform.h"

namespace cobaltix {

// How an update run ended, for a front end that runs it whole.
enum class UpdateOutcome {
  kUpdated,     // the image was written; newRevision holds what the drive now reports
  kOnBattery,   // refused before anything was touched
  kLockFailed,  // a volume could not be locked; nothing is held
  kFailed,      // the worker failed (code tells how); the volumes were released
};

struct UpdateResult {
  UpdateOutcome outcome = UpdateOutcome::kFailed;
  int code = 0;             // status code of the step that decided the outcome
  std::string newRevision;  // kUpdated only; empty when the final IDENTIFY failed
};

class CUpdateRun {
 public:
  using DoneCallback = std::function<void(int code)>;
  using PollCallback = std::function<void()>;

  explicit CUpdateRun(Platform& platform);
  // Waits for a running worker: an update cannot be cancelled.
  ~CUpdateRun();
  CUpdateRun(const CUpdateRun&) = delete;
  CUpdateRun& operator=(const CUpdateRun&) = delete;

  // False only when the system knows the computer runs on battery (ACLineStatus 0);
  // mains (1) and unknown (255) allow the update.
  bool PowerAllowsUpdate();
  // LockVolumes on the wizard's lock channel for the device's DriveMask; 0 without taking
  // anything when the mask is 0. On failure (8) every volume is free again.
  int LockDeviceVolumes(CAtaChannel& lockChannel, const DEVICE_INFO& device);
  // Releases whatever the lock channel holds; always 0.
  int ReleaseDeviceVolumes(CAtaChannel& lockChannel);

  // Starts the worker on its own thread with a copy of device and imagePath. onDone may be
  // empty; it must not block. False when a worker is already running or cannot be started.
  bool Start(const DEVICE_INFO& device, const std::string& imagePath, DoneCallback onDone);
  // True once the worker has reported (or none was started), waiting at most timeout.
  bool WaitFor(std::chrono::milliseconds timeout);
  // Waits for the worker thread to end and returns its code.
  int Join();
  bool IsRunning() const { return m_bRunning; }

  // The worker's whole job, run on the calling thread: re-open and IDENTIFY the drive,
  // 255 when that fails or its model or revision differ from device's IdentifyData, else
  // the transfer's code.
  int RunWorker(const DEVICE_INFO& device, const std::string& imagePath);
  // The revision the drive reports now, read with a fresh device object; empty on failure.
  std::string IdentifyNewRevision();

  // Progress 0–100 and byte counters of the transfer; safe to read from any thread.
  int Progress() const { return m_Transfer.m_nProgress; }
  uint32_t BytesSent() const { return m_Transfer.m_nBytesSent; }
  uint32_t BytesTotal() const { return m_Transfer.m_nBytesTotal; }

  // Every step in order on the calling thread, for a front end without pages: power check,
  // lock, worker (onPoll called about every pollInterval while it runs), final IDENTIFY on
  // success, release on every outcome after the lock.
  UpdateResult RunAll(CAtaChannel& lockChannel, const DEVICE_INFO& device, const std::string& imagePath,
                      std::chrono::milliseconds pollInterval, const PollCallback& onPoll);

  CFirmwareTransfer m_Transfer;

 private:
  Platform& m_platform;
  // Set before the worker starts and read after it ends, so never shared while it runs.
  std::string m_strDevicePath;
  std::thread m_worker;
  std::atomic<bool> m_bRunning{false};
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_bReported = true;  // guarded by m_mutex
  int m_nCode = 0;          // guarded by m_mutex
};

}  // namespace cobaltix
