#include "firmware/CUpdateRun.h"

#include <cstdio>
#include <optional>
#include <system_error>

#include "common/HexText.h"
#include "common/StatusCodes.h"
#include "common/StringTable.h"
#include "device/CAtaDevice.h"
#include "device/DriveIdentity.h"
#include "firmware/SegmentPlan.h"

namespace cobaltix {

CUpdateRun::CUpdateRun(Platform& platform, CUpdateHistory* history)
    : m_platform(platform),
      m_drive(platform.Io()),
      m_transfer(m_drive),
      m_history(history),
      m_lock(platform.Volumes(), platform.Clock()) {}

CUpdateRun::~CUpdateRun() {
  if (m_worker.joinable()) m_worker.join();
}

bool CUpdateRun::PowerAllowsUpdate() { return m_platform.Power().AcLineStatus() != kAcOffline; }

DeviceResult CUpdateRun::LockDeviceVolumes(const DEVICE_INFO& device) {
  // Signals first: a SIGTERM during the lock waits until the lock is undone or released.
  if (!m_signalHold) m_signalHold = std::make_unique<CSignalHold>();
  if (!m_sleepLock) m_sleepLock = m_platform.SleepInhibitor().Inhibit(m_sleepDetail);
  // The disk's volumes as they are now, not the scan's mask: the user may have waited at
  // the question while something was mounted.
  DeviceResult locked = m_lock.LockVolumes(device.StorageNumber);
  if (locked.Failed()) {
    EndKeepAlive();
    return locked;
  }
  if (!m_sleepDetail.empty()) return {status::kSuccess, m_sleepDetail};
  return locked;
}

DeviceResult CUpdateRun::ReleaseDeviceVolumes() {
  // A drive left in standby keeps its mark until it is unplugged, so that the change events
  // of the release, and any after, do not make the system probe it awake.
  DeviceResult released =
      m_lock.ReleaseVolumes(m_transfer.LeftDriveInStandby() ? CVolumeLock::Mark::kKeep : CVolumeLock::Mark::kTakeAway);
  EndKeepAlive();
  return released;
}

void CUpdateRun::EndKeepAlive() {
  m_sleepLock.reset();
  m_sleepDetail.clear();
  // Last: a signal kept until now may end the program here.
  m_signalHold.reset();
}

uint32_t CUpdateRun::QueueLimitOf(const std::string& devicePath) {
  DiskFacts facts;
  return m_platform.Database().DescribeDisk(devicePath, &facts) ? QueueTransferLimit(facts) : 0;
}

RunResult CUpdateRun::RunWorker(const DEVICE_INFO& device, const std::string& imagePath) {
  m_transfer.ResetRunFacts();
  const std::string path = device.UsbInfo.DevicePath;
  // One descriptor from the identity check to STANDBY: the drive checked is the drive written.
  Handle handle = kInvalidHandle;
  if (DeviceResult opened = m_drive.Open(path, &handle); opened.Failed()) {
    return opened.As(status::kDeviceChanged);
  }
  // A freed /dev/sdX goes to the next disk at once: the node must still lead to the disk
  // of the scan, and (where the kernel numbers disks) to the same appearance of it.
  IDeviceIo& io = m_platform.Io();
  STORAGE_DEVICE_NUMBER number{};
  if (!io.GetDeviceNumber(handle, &number) || number.DeviceType != device.StorageNumber.DeviceType ||
      number.DeviceNumber != device.StorageNumber.DeviceNumber) {
    m_drive.Close();
    return {status::kDeviceChanged, path + ": not the chosen drive: device number " +
                                        std::to_string(number.DeviceType) + ":" + std::to_string(number.DeviceNumber) +
                                        ", expected " + std::to_string(device.StorageNumber.DeviceType) + ":" +
                                        std::to_string(device.StorageNumber.DeviceNumber)};
  }
  uint64_t diskSeq = 0;
  if (device.DiskSeq != 0 && io.GetDiskSeq(handle, &diskSeq) && diskSeq != device.DiskSeq) {
    m_drive.Close();
    return {status::kDeviceChanged, path + ": not the chosen drive: diskseq " + std::to_string(diskSeq) +
                                        ", expected " + std::to_string(device.DiskSeq)};
  }
  uint8_t identify[kIdentifySize] = {};
  if (DeviceResult checked = m_drive.Identify(identify); checked.Failed()) {
    m_drive.Close();
    return checked.Within(path).As(status::kDeviceChanged);
  }
  // Another drive, or this one with other firmware, must not get the chosen image.
  const std::string change =
      DescribeIdentityChange(ReadDriveIdentity(identify), ReadDriveIdentity(device.IdentifyData));
  if (!change.empty()) {
    m_drive.Close();
    return {status::kDeviceChanged, path + ": not the chosen drive: " + change};
  }
  RunResult result = m_transfer.RunOpened(imagePath);
  if (result.Failed()) result.Within(path);
  return result;
}

bool CUpdateRun::Start(const DEVICE_INFO& device, const std::string& imagePath, DoneCallback onDone) {
  if (m_running) return false;
  if (m_worker.joinable()) m_worker.join();
  // The last run's facts go now, so that the progress starts from 0 before the worker does.
  m_transfer.ResetRunFacts();
  // Read here, on the calling thread: the worker touches nothing but its own descriptor.
  m_transfer.SetQueueLimitBytes(QueueLimitOf(device.UsbInfo.DevicePath));
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reported = false;
    m_result = status::kSuccess;
    m_historyWrite = {};
  }
  m_running = true;
  try {
    m_worker = std::thread([this, device, imagePath, onDone = std::move(onDone)] {
      const RunResult result = RunWorker(device, imagePath);
      // On disk before anyone hears how the run ended.
      HistoryWrite history = RecordRun(device, imagePath, result);
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_result = result;
        m_historyWrite = std::move(history);
        m_reported = true;
      }
      m_running = false;
      m_done.notify_all();
      if (onDone) onDone(result);
    });
  } catch (const std::system_error& e) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_result = RunResult(status::kDeviceChanged, std::string("cannot start the update worker: ") + e.what());
    m_reported = true;
    m_running = false;
    return false;
  }
  return true;
}

bool CUpdateRun::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_done.wait_for(lock, timeout, [this] { return m_reported; });
}

RunResult CUpdateRun::Join() {
  if (m_worker.joinable()) m_worker.join();
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_result;
}

HistoryWrite CUpdateRun::HistoryResult() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_historyWrite;
}

HistoryWrite CUpdateRun::RecordRun(const DEVICE_INFO& device, const std::string& imagePath, const RunResult& result) {
  if (m_history == nullptr) return {};
  const DriveIdentity identity = ReadDriveIdentity(device.IdentifyData);
  UpdateRecord record;
  record.devicePath = device.UsbInfo.DevicePath;
  record.vid = Hex4(device.UsbInfo.Vid);
  record.pid = Hex4(device.UsbInfo.Pid);
  record.model = identity.model;
  record.serial = identity.serial;
  record.revisionBefore = identity.revision;
  if (result.Succeeded()) record.revisionAfter = m_transfer.IdentityAfter().revision;
  record.imagePath = imagePath;
  record.imageSha256 = m_transfer.ImageSha256();
  record.imageBytes = m_transfer.BytesTotal();
  const int64_t segmentBytes = static_cast<int64_t>(m_drive.SegmentBlocks()) * kImageBlockSize;
  record.segmentBytes = segmentBytes;
  // Segments the drive accepted; only the last may be shorter than a full one.
  record.segmentCount = segmentBytes == 0 ? 0 : (m_transfer.BytesSent() + segmentBytes - 1) / segmentBytes;
  record.outcome = result.Succeeded() ? kHistoryUpdated : kHistoryFailed;
  record.status = result.value();
  record.messageId = result.Succeeded() ? kStrUpdateSucceeded : kStrUnexpectedError;
  record.detail = result.detail();
  return m_history->Append(std::move(record));
}

std::string CUpdateRun::IdentifyNewRevision() const {
  // Read once the worker has ended (Join), so the transfer is no longer written.
  return m_transfer.IdentityAfter().revision;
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
  // Not a failure, but worth telling: the computer could have gone to sleep meanwhile.
  if (!SleepDetail().empty()) result.detail += (result.detail.empty() ? "" : "; ") + SleepDetail();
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
