#include "firmware/CUpdateRun.h"

#include <system_error>

#include "common/StatusCodes.h"
#include "device/CAtaDevice.h"
#include "device/DriveIdentity.h"
#include "firmware/SegmentPlan.h"

namespace cobaltix {

CUpdateRun::CUpdateRun(Platform& platform)
    : m_Transfer(platform.Io()), m_platform(platform), m_Lock(platform.Volumes(), platform.Clock()) {}

CUpdateRun::~CUpdateRun() {
  if (m_worker.joinable()) m_worker.join();
}

bool CUpdateRun::PowerAllowsUpdate() { return m_platform.Power().AcLineStatus() != kAcOffline; }

DeviceResult CUpdateRun::LockDeviceVolumes(const DEVICE_INFO& device) {
  if (device.DriveMask == 0) return status::kSuccess;
  return m_Lock.LockVolumes(device.UsbInfo.DevicePath, device.DriveMask);
}

DeviceResult CUpdateRun::ReleaseDeviceVolumes() { return m_Lock.ReleaseVolumes(); }

uint32_t CUpdateRun::QueueLimitOf(const std::string& devicePath) {
  DiskFacts facts;
  return m_platform.Database().DescribeDisk(devicePath, &facts) ? QueueTransferLimit(facts) : 0;
}

RunResult CUpdateRun::RunWorker(const DEVICE_INFO& device, const std::string& imagePath) {
  const std::string path = device.UsbInfo.DevicePath;
  // One descriptor from the identity check to STANDBY: the drive checked is the drive written.
  CAtaDevice& drive = m_Transfer.m_Device;
  if (DeviceResult opened = drive.m_Channel.Open(path); opened.Failed()) {
    return opened.As(status::kDeviceChanged);
  }
  uint8_t identify[kIdentifySize] = {};
  if (DeviceResult checked = drive.Identify(identify); checked.Failed()) {
    drive.Close();
    return checked.Within(path).As(status::kDeviceChanged);
  }
  // Another drive, or this one with other firmware, must not get the chosen image.
  const std::string change =
      DescribeIdentityChange(ReadDriveIdentity(identify), ReadDriveIdentity(device.IdentifyData));
  if (!change.empty()) {
    drive.Close();
    return {status::kDeviceChanged, path + ": not the chosen drive: " + change};
  }
  RunResult result = m_Transfer.RunOpened(imagePath);
  if (result.Failed()) result.Within(path);
  return result;
}

bool CUpdateRun::Start(const DEVICE_INFO& device, const std::string& imagePath, DoneCallback onDone) {
  if (m_bRunning) return false;
  if (m_worker.joinable()) m_worker.join();
  m_Transfer.m_nProgress = kProgressStart;
  // Read here, on the calling thread: the worker touches nothing but its own descriptor.
  m_Transfer.m_nQueueLimitBytes = QueueLimitOf(device.UsbInfo.DevicePath);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bReported = false;
    m_Result = status::kSuccess;
  }
  m_bRunning = true;
  try {
    m_worker = std::thread([this, device, imagePath, onDone = std::move(onDone)] {
      RunResult result = RunWorker(device, imagePath);
      const UpdateStatus code = result.code();
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_Result = std::move(result);
        m_bReported = true;
      }
      m_bRunning = false;
      m_done.notify_all();
      if (onDone) onDone(code);
    });
  } catch (const std::system_error& e) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_Result = RunResult(status::kDeviceChanged, std::string("cannot start the update worker: ") + e.what());
    m_bReported = true;
    m_bRunning = false;
    return false;
  }
  return true;
}

bool CUpdateRun::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_done.wait_for(lock, timeout, [this] { return m_bReported; });
}

RunResult CUpdateRun::Join() {
  if (m_worker.joinable()) m_worker.join();
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_Result;
}

std::string CUpdateRun::IdentifyNewRevision() const {
  // Read once the worker has ended (Join), so the transfer is no longer written.
  return m_Transfer.IdentityAfter().revision;
}

UpdateResult CUpdateRun::RunAll(const DEVICE_INFO& device, const std::string& imagePath,
                                std::chrono::milliseconds pollInterval, const PollCallback& onPoll) {
  UpdateResult result;
  if (!PowerAllowsUpdate()) {
    result.outcome = UpdateOutcome::kOnBattery;
    return result;
  }
  const DeviceResult locked = LockDeviceVolumes(device);
  if (locked.Failed()) {
    result.outcome = UpdateOutcome::kLockFailed;
    result.code = locked.value();
    result.detail = locked.detail();
    return result;
  }

  if (Start(device, imagePath, nullptr)) {
    while (!WaitFor(pollInterval)) {
      if (onPoll) onPoll();
    }
  }
  const RunResult run = Join();
  if (onPoll) onPoll();
  result.code = run.value();
  result.detail = run.detail();
  if (run.Succeeded()) {
    result.outcome = UpdateOutcome::kUpdated;
    result.newRevision = IdentifyNewRevision();
  } else {
    result.outcome = UpdateOutcome::kFailed;
  }
  ReleaseDeviceVolumes();
  return result;
}

}  // namespace cobaltix
