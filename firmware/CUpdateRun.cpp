#include "firmware/CUpdateRun.h"

#include <cstring>
#include <system_error>

#include "common/StatusCodes.h"
#include "device/CAtaDevice.h"
#include "device/VolumeLock.h"

namespace cobaltix {
namespace {

struct DriveIdentity {
  char model[kIdentifyModelLength + 1];
  char revision[kIdentifyRevisionLength + 1];
};

DriveIdentity IdentityOf(const uint8_t* identify) {
  DriveIdentity id{};
  GetAtaString(identify, kIdentifyModelOffset, kIdentifyModelLength, id.model, sizeof id.model);
  GetAtaString(identify, kIdentifyRevisionOffset, kIdentifyRevisionLength, id.revision, sizeof id.revision);
  return id;
}

}  // namespace

CUpdateRun::CUpdateRun(Platform& platform) : m_Transfer(platform.Io()), m_platform(platform) {}

CUpdateRun::~CUpdateRun() {
  if (m_worker.joinable()) m_worker.join();
}

bool CUpdateRun::PowerAllowsUpdate() { return m_platform.Power().AcLineStatus() != kAcOffline; }

int CUpdateRun::LockDeviceVolumes(CAtaChannel& lockChannel, const DEVICE_INFO& device) {
  if (device.DriveMask == 0) return status::kSuccess;
  return LockVolumes(m_platform.Volumes(), m_platform.Clock(), lockChannel, device.UsbInfo.DevicePath,
                     device.DriveMask);
}

int CUpdateRun::ReleaseDeviceVolumes(CAtaChannel& lockChannel) {
  return ReleaseVolumes(m_platform.Volumes(), lockChannel);
}

int CUpdateRun::RunWorker(const DEVICE_INFO& device, const std::string& imagePath) {
  {
    CAtaDevice check(m_platform.Io());
    if (status::Failed(check.m_Channel.Open(device.UsbInfo.DevicePath))) return status::kDeviceChanged;
    uint8_t identify[kIdentifySize] = {};
    const int code = check.Identify(identify);
    check.Close();
    if (status::Failed(code)) return status::kDeviceChanged;
    // Another drive, or this one with other firmware, must not get the chosen image.
    const DriveIdentity now = IdentityOf(identify);
    const DriveIdentity chosen = IdentityOf(device.IdentifyData);
    if (std::strcmp(now.model, chosen.model) != 0 || std::strcmp(now.revision, chosen.revision) != 0) {
      return status::kDeviceChanged;
    }
  }
  return m_Transfer.Run(imagePath, device);
}

bool CUpdateRun::Start(const DEVICE_INFO& device, const std::string& imagePath, DoneCallback onDone) {
  if (m_bRunning) return false;
  if (m_worker.joinable()) m_worker.join();
  m_strDevicePath = device.UsbInfo.DevicePath;
  m_Transfer.m_nProgress = kProgressStart;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bReported = false;
    m_nCode = 0;
  }
  m_bRunning = true;
  try {
    m_worker = std::thread([this, device, imagePath, onDone = std::move(onDone)] {
      const int code = RunWorker(device, imagePath);
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nCode = code;
        m_bReported = true;
      }
      m_bRunning = false;
      m_done.notify_all();
      if (onDone) onDone(code);
    });
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nCode = status::kDeviceChanged;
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

int CUpdateRun::Join() {
  if (m_worker.joinable()) m_worker.join();
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_nCode;
}

std::string CUpdateRun::IdentifyNewRevision() {
  CAtaDevice device(m_platform.Io());
  std::string revision;
  if (status::Succeeded(device.m_Channel.Open(m_strDevicePath))) {
    uint8_t identify[kIdentifySize] = {};
    if (status::Succeeded(device.Identify(identify))) revision = IdentityOf(identify).revision;
  }
  device.Close();
  return revision;
}

UpdateResult CUpdateRun::RunAll(CAtaChannel& lockChannel, const DEVICE_INFO& device, const std::string& imagePath,
                                std::chrono::milliseconds pollInterval, const PollCallback& onPoll) {
  UpdateResult result;
  if (!PowerAllowsUpdate()) {
    result.outcome = UpdateOutcome::kOnBattery;
    return result;
  }
  result.code = LockDeviceVolumes(lockChannel, device);
  if (status::Failed(result.code)) {
    result.outcome = UpdateOutcome::kLockFailed;
    return result;
  }

  if (Start(device, imagePath, nullptr)) {
    while (!WaitFor(pollInterval)) {
      if (onPoll) onPoll();
    }
  }
  result.code = Join();
  if (onPoll) onPoll();
  if (status::Succeeded(result.code)) {
    result.outcome = UpdateOutcome::kUpdated;
    result.newRevision = IdentifyNewRevision();
  } else {
    result.outcome = UpdateOutcome::kFailed;
  }
  ReleaseDeviceVolumes(lockChannel);
  return result;
}

}  // namespace cobaltix
