#pragma once
// The update run: power check, volume lock, the worker (re-identify the drive, then the
// image transfer), the new revision and the volume release. Every front end reaches it
// through the drive steps, which call RunAll: it performs those steps in that order on the
// calling thread, runs the worker on a thread of its own and polls the progress meanwhile.
// The object owns the volume lock for the whole run; nobody keeps a copy of it.
//
// The steps RunAll is made of are private (tests drive them one by one through a seam of
// their own), except the lock and the release, which a probe of the volume lock on a real
// kernel uses alone. If the worker thread cannot be created, the run fails with 255. The
// object must outlive the worker; its destructor waits for it and then releases whatever
// the lock still holds.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/CSignalHold.h"
#include "common/Result.h"
#include "device/AtaTypes.h"
#include "device/CAtaDevice.h"
#include "device/CVolumeLock.h"
#include "firmware/CFirmwareTransfer.h"
#include "firmware/CUpdateHistory.h"
#include "firmware/SegmentPlan.h"
#include "platform/Platform.h"

namespace cobaltix {

// How an update run ended (RunAll).
enum class UpdateOutcome {
  kUpdated,     // the image was written; newRevision holds what the drive now reports
  kOnBattery,   // refused before anything was touched
  kLockFailed,  // a volume could not be locked; nothing is held
  kFailed,      // the worker failed (code tells how); the volumes were released
};

struct UpdateResult {
  UpdateOutcome outcome = UpdateOutcome::kFailed;
  // The number of the step that decided the outcome, for a report: the lock's device code
  // for kLockFailed, the run's code otherwise.
  int code = 0;
  std::string detail;       // where and why it failed; empty on success
  std::string newRevision;  // kUpdated only; empty when the final IDENTIFY failed
};

class CUpdateRun {
 public:
  using DoneCallback = std::function<void(const RunResult& result)>;
  using PollCallback = std::function<void()>;

  // history: where every run of the worker is recorded, written and flushed before the run
  // reports (null: nowhere). A history that cannot be written never changes the outcome.
  explicit CUpdateRun(Platform& platform, CUpdateHistory* history = nullptr);
  // Waits for a running worker (an update cannot be cancelled), then releases the volumes.
  ~CUpdateRun();
  CUpdateRun(const CUpdateRun&) = delete;
  CUpdateRun& operator=(const CUpdateRun&) = delete;

  // Locks the volumes the device's disk has now into the run's volume lock; 0 without
  // taking anything when it has none. On failure (8) every volume is free again. From here
  // until the release the computer is kept awake and the signals that would end the program
  // wait (CSignalHold), with or without volumes; a success's detail says when sleep could
  // not be blocked (no logind), which does not stop the update.
  DeviceResult LockDeviceVolumes(const DEVICE_INFO& device);
  // Releases whatever the run's lock holds, then lets the computer sleep and the signals
  // kept take effect (which may end the program); always 0. The disk's mark stays when the
  // run left the drive in standby.
  DeviceResult ReleaseDeviceVolumes();
  // Why sleep is not blocked during this run; empty while it is, or before the lock.
  const std::string& SleepDetail() const { return m_sleepDetail; }
  const CVolumeLock& VolumeLock() const { return m_lock; }

  // How recording the last worker run in the history went; read it after RunAll.
  HistoryWrite HistoryResult() const;
  bool IsRunning() const { return m_running; }

  // Progress 0–100 and byte counters of the transfer; safe to read from any thread.
  int Progress() const { return m_transfer.Progress(); }
  uint32_t BytesSent() const { return m_transfer.BytesSent(); }
  uint32_t BytesTotal() const { return m_transfer.BytesTotal(); }
  // The segment size the last run chose, or why it could not send the image, and the
  // drive's Count after the last segment; read them after RunAll.
  const SegmentPlan& Plan() const { return m_transfer.Plan(); }
  std::optional<uint8_t> FinalCount() const { return m_transfer.FinalCount(); }

  // Every step in order on the calling thread, the one way the program runs an update:
  // power check, lock, worker (onPoll called about every pollInterval while it runs),
  // final IDENTIFY on success, release on every outcome after the lock.
  UpdateResult RunAll(const DEVICE_INFO& device, const std::string& imagePath, std::chrono::milliseconds pollInterval,
                      const PollCallback& onPoll);

 private:
  // The tests' seam (tests/firmware): drives the steps below one by one.
  friend class CUpdateRunSteps;

  // False only when the system knows the computer runs on battery (ACLineStatus 0);
  // mains (1) and unknown (255) allow the update.
  bool PowerAllowsUpdate();
  // Starts the worker on its own thread with a copy of device and imagePath. onDone may be
  // empty; it must not block. False when a worker is already running or cannot be started.
  bool Start(const DEVICE_INFO& device, const std::string& imagePath, DoneCallback onDone);
  // True once the worker has reported (or none was started), waiting at most timeout.
  bool WaitFor(std::chrono::milliseconds timeout);
  // Waits for the worker thread to end and returns its result.
  RunResult Join();
  // The worker's whole job, run on the calling thread: open the drive once, IDENTIFY it on
  // that descriptor, 255 when that fails or its model, revision or serial number differ
  // from device's IdentifyData, else the transfer's code on the same descriptor.
  RunResult RunWorker(const DEVICE_INFO& device, const std::string& imagePath);
  // The revision the drive reported in the transfer's IDENTIFY after the download; empty
  // when the run did not get that far.
  std::string IdentifyNewRevision() const;
  // The transfer limit of the device queue of devicePath in bytes; 0 when unknown.
  uint32_t QueueLimitOf(const std::string& devicePath);

  // The record of a finished worker run, from the chosen drive and what the transfer found.
  HistoryWrite RecordRun(const DEVICE_INFO& device, const std::string& imagePath, const RunResult& result);

  void EndKeepAlive();

  Platform& m_platform;
  // The drive written and its transfer: between Start and the worker's end only the
  // worker touches them.
  CAtaDevice m_drive;
  CFirmwareTransfer m_transfer;
  CUpdateHistory* m_history;
  // Held from the lock to the release; declared before the volume lock so that, should the
  // run end without a release, they end after the volumes are free.
  std::unique_ptr<CSignalHold> m_signalHold;
  std::unique_ptr<ISleepInhibitor::Lock> m_sleepLock;
  std::string m_sleepDetail;
  // Touched only on the thread that drives the run (the worker never sees it); declared
  // before the worker so that it is released after the worker has ended.
  CVolumeLock m_lock;
  std::thread m_worker;
  std::atomic<bool> m_running{false};
  mutable std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_reported = true;       // guarded by m_mutex
  RunResult m_result;           // guarded by m_mutex
  HistoryWrite m_historyWrite;  // guarded by m_mutex
};

}  // namespace cobaltix
