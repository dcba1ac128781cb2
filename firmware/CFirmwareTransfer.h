#pragma once
// Writes a firmware image into a drive with DOWNLOAD MICROCODE in 64 KiB segments, keeping
// a percentage another thread may read while it runs.
//
// Run: read the whole image → open the device → IDENTIFY → segments → IDENTIFY, then in
// every case STANDBY IMMEDIATE (when the device was reached) and close. The image is freed
// and the channel closed whatever step failed.
//
// Progress: 0 at the start, 5 once the device is open, 10 before the first segment,
// 10 + 80 × blocks sent / total blocks after each segment, 100 after a success; a failure
// leaves it at the last value reached.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/Result.h"
#include "device/AtaTypes.h"
#include "device/CAtaDevice.h"
#include "device/DriveIdentity.h"
#include "firmware/FirmwareImage.h"
#include "firmware/SegmentPlan.h"
#include "platform/IDeviceIo.h"

namespace cobaltix {

inline constexpr int kProgressStart = 0;
inline constexpr int kProgressOpened = 5;
inline constexpr int kProgressSending = 10;
inline constexpr int kProgressSpan = 80;
inline constexpr int kProgressDone = 100;

class CFirmwareTransfer {
 public:
  // drive: the drive written, owned by the caller, who may open and check it first.
  explicit CFirmwareTransfer(CAtaDevice& drive);
  ~CFirmwareTransfer() = default;
  CFirmwareTransfer(const CFirmwareTransfer&) = delete;
  CFirmwareTransfer& operator=(const CFirmwareTransfer&) = delete;

  // The whole run on device.UsbInfo.DevicePath. 0 on success; 5 when the device cannot be
  // opened; 6003/6005 for the image; 6006/6009/6010 for IDENTIFY before, the download,
  // IDENTIFY after. The detail of a failure says which step and why.
  RunResult Run(const std::string& imagePath, const DEVICE_INFO& device);
  // The same run on the drive that the caller has opened (and checked): read the image,
  // IDENTIFY, segments, IDENTIFY, STANDBY IMMEDIATE, close.
  RunResult RunOpened(const std::string& imagePath);
  // Forgets what the last run found (progress, counters, identity, image hash).
  void ResetRunFacts();
  // The device queue's transfer limit in bytes (0: unknown), set before a run.
  void SetQueueLimitBytes(uint32_t bytes) { m_queueLimitBytes = bytes; }

  // Written by the worker; safe to read from any thread while it runs.
  int Progress() const { return m_progress; }
  // For a front end that shows bytes: the image size once read, and the bytes accepted so far.
  uint32_t BytesTotal() const { return m_bytesTotal; }
  uint32_t BytesSent() const { return m_bytesSent; }

  // Read these once the run has ended.
  // What the IDENTIFY after a successful download reported: the drive's new revision.
  // Empty outside a successful run.
  const DriveIdentity& IdentityAfter() const { return m_identityAfter; }
  // The segment size chosen for the last run (from the drive's IDENTIFY words 234/235 and
  // the queue limit), or why the image could not be sent.
  const SegmentPlan& Plan() const { return m_plan; }
  // The Count the drive returned after the last segment, when its registers came back:
  // 02h applied, 03h saved until the drive is power-cycled, 00h no indication.
  std::optional<uint8_t> FinalCount() const { return m_finalCount; }
  // SHA-256 (lower-case hex) of the image as read for this run, the bytes that were sent;
  // empty until it was read.
  const std::string& ImageSha256() const { return m_imageSha256; }
  // True while the image is in memory: between the read and the end of a run.
  bool HoldsImage() const { return m_image != nullptr; }
  // Whether the last run reached the drive and so left it in standby (STANDBY IMMEDIATE
  // sent, whatever came of it): a probe from outside would wake it.
  bool LeftDriveInStandby() const { return m_leftInStandby; }

 private:
  // Reads the file into m_image: 6000, or 6005 when it is a link or not a regular file,
  // cannot be read, is empty, is not a whole number of blocks or is larger than
  // kMaxImageBytes; 6003 without memory.
  RunResult ReadImage(const std::string& imagePath);
  // Sends m_image segment by segment; the failing segment's channel code (its detail names
  // the segment, its offset and what the drive said), or the last one's.
  DeviceResult SendImage();
  void FreeImage();
  // Everything after the image read, on the open channel; ends with STANDBY and close.
  RunResult TransferOpened();
  void PutInStandby();
  // Chooses the segment size for the image on the drive of this IDENTIFY data; false when
  // the image cannot be sent within the limits.
  bool PlanFor(const uint8_t* identify);

  CAtaDevice& m_drive;
  uint32_t m_queueLimitBytes = 0;
  std::unique_ptr<uint8_t[]> m_image;
  uint32_t m_imageSize = 0;
  std::atomic<int32_t> m_progress{kProgressStart};
  std::atomic<uint32_t> m_bytesTotal{0};
  std::atomic<uint32_t> m_bytesSent{0};
  DriveIdentity m_identityAfter;
  SegmentPlan m_plan;
  std::optional<uint8_t> m_finalCount;
  std::string m_imageSha256;
  std::atomic<bool> m_leftInStandby{false};
};

}  // namespace cobaltix
