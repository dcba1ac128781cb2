#include "firmware/CFirmwareTransfer.h"

#include <cstdio>
#include <new>

#include "common/Sha256.h"
#include "common/StatusCodes.h"
#include "device/MicrocodeSupport.h"
#include "firmware/DownloadCount.h"

namespace cobaltix {
namespace {

// Padding behind the image, as the buffer has always been allocated with.
constexpr size_t kImageSpareBytes = 10;

}  // namespace

CFirmwareTransfer::CFirmwareTransfer(CAtaDevice& drive) : m_drive(drive) {}

void CFirmwareTransfer::FreeImage() {
  m_image.reset();
  m_imageSize = 0;
}

RunResult CFirmwareTransfer::ReadImage(const std::string& imagePath) {
  FreeImage();
  CRegularFile file;
  if (RunResult opened = OpenFirmwareImage(file, imagePath); opened.Failed()) return opened;
  const uint64_t size = file.Size();
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size + kImageSpareBytes]());
  if (!buffer) {
    return {status::kImageNoMemory, "image " + imagePath + ": no memory for " + std::to_string(size) + " bytes"};
  }
  // A file that shrank while being read is as unreadable as one that fails.
  if (!file.ReadExactly(buffer.get(), size)) return {status::kImageBad, "image " + imagePath + ": " + file.Error()};
  // The history names the image by its digest: an image that cannot be named is not sent.
  std::string sha256;
  if (LibraryResult hashed = Sha256Hex(std::span(buffer.get(), size), sha256); hashed.Failed()) {
    return {status::kImageBad, "image " + imagePath + ": " + hashed.detail()};
  }
  m_image = std::move(buffer);
  m_imageSize = static_cast<uint32_t>(size);
  m_imageSha256 = std::move(sha256);
  return status::kImageRead;
}

DeviceResult CFirmwareTransfer::SendImage() {
  const uint32_t total = m_imageSize / kImageBlockSize;
  const uint32_t segment = m_drive.SegmentBlocks();
  const uint32_t segments = segment == 0 ? 1 : (total + segment - 1) / segment;
  m_progress = kProgressSending;
  uint32_t remaining = total;
  uint32_t sent = 0;
  uint32_t number = 0;
  const uint8_t* data = m_image.get();
  for (;;) {
    const uint32_t count = segment < remaining ? segment : remaining;
    const uint32_t offset = total - remaining;
    ++number;
    DeviceResult result = m_drive.DownloadMicrocode(count, offset, data);
    if (result.Failed()) {
      char where[96];
      std::snprintf(where, sizeof where, "segment %u of %u (offset 0x%X, %u blocks)", number, segments,
                    offset * kImageBlockSize, count);
      return result.Within(where);
    }
    // The drive's own word on the segment, where the registers came back: a drive that is
    // done too early, or still waits after the last segment, did not take the image as sent.
    const bool last = count == remaining;
    if (const std::optional<AtaRegisters>& registers = m_drive.LastRegisters(); registers) {
      if (JudgeCount(registers->count, last) == CountVerdict::kUnexpected) {
        return {status::kDeviceRejected,
                UnexpectedCountDetail(registers->count, last, number, segments, offset, count)};
      }
      if (last) m_finalCount = registers->count;
    }
    sent += count;
    m_bytesSent = sent * kImageBlockSize;
    m_progress = kProgressSending + static_cast<int32_t>(static_cast<double>(kProgressSpan) / total * sent);
    if (count == remaining) return result;
    remaining -= count;
    data += static_cast<size_t>(segment) * kImageBlockSize;
  }
}

void CFirmwareTransfer::ResetRunFacts() {
  FreeImage();
  m_progress = kProgressStart;
  m_bytesSent = 0;
  m_bytesTotal = 0;
  m_identityAfter = {};
  m_imageSha256.clear();
  m_plan = {};
  m_finalCount.reset();
  m_leftInStandby = false;
}

RunResult CFirmwareTransfer::Run(const std::string& imagePath, const DEVICE_INFO& device) {
  ResetRunFacts();

  RunResult result = ReadImage(imagePath);
  if (result.Succeeded()) {
    m_bytesTotal = m_imageSize;
    DeviceResult opened = m_drive.Open(device.UsbInfo.DevicePath);
    if (opened.Failed()) result = opened.As(UpdateStatus::kOpenFailed);
  }
  if (result.Succeeded()) return TransferOpened();
  FreeImage();
  return result;
}

RunResult CFirmwareTransfer::RunOpened(const std::string& imagePath) {
  ResetRunFacts();

  RunResult result = ReadImage(imagePath);
  if (result.Succeeded()) {
    m_bytesTotal = m_imageSize;
    return TransferOpened();
  }
  // The drive was reached by the caller: it is left in standby as after any failed run.
  if (m_drive.IsOpen()) PutInStandby();
  m_drive.Close();
  FreeImage();
  return result;
}

void CFirmwareTransfer::PutInStandby() {
  m_drive.StandbyImmediate();
  m_leftInStandby = true;
}

bool CFirmwareTransfer::PlanFor(const uint8_t* identify) {
  m_plan = PlanSegments(ReadMicrocodeSupport(identify), m_queueLimitBytes, m_imageSize / kImageBlockSize);
  if (m_plan.ok) m_drive.SetSegmentBlocks(m_plan.blocks);
  return m_plan.ok;
}

RunResult CFirmwareTransfer::TransferOpened() {
  m_finalCount.reset();
  RunResult result = status::kSuccess;
  m_progress = kProgressOpened;
  uint8_t identify[kIdentifySize] = {};
  if (DeviceResult before = m_drive.Identify(identify); before.Failed()) {
    result = before.As(UpdateStatus::kIdentifyBefore);
  } else if (!PlanFor(identify)) {
    // Nothing has been written: an image the drive and the queue cannot take is refused whole.
    result = {UpdateStatus::kDownloadFailed,
              "DOWNLOAD MICROCODE: the image cannot be sent in segments the drive and "
              "the device queue take: " +
                  m_plan.detail};
  } else if (DeviceResult sent = SendImage(); sent.Failed()) {
    result = sent.Within("DOWNLOAD MICROCODE").As(UpdateStatus::kDownloadFailed);
  } else if (DeviceResult after = m_drive.Identify(identify); after.Failed()) {
    result = after.Within("after the download").As(UpdateStatus::kIdentifyAfter);
  } else {
    m_identityAfter = ReadDriveIdentity(identify);
  }

  // The drive is left in standby after every run that reached it, even a failed one.
  if (m_drive.IsOpen()) PutInStandby();
  m_drive.Close();
  if (result.Succeeded()) m_progress = kProgressDone;
  FreeImage();
  return result;
}

}  // namespace cobaltix
