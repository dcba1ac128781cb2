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

CFirmwareTransfer::CFirmwareTransfer(IDeviceIo& io) : m_Device(io) {
  m_Device.m_nTimeOut = kDefaultTimeOutSeconds;
  m_Device.m_nSegmentBlocks = kDefaultSegmentBlocks;
}

void CFirmwareTransfer::FreeImage() {
  m_pImage.reset();
  m_nImageSize = 0;
}

RunResult CFirmwareTransfer::ReadImage(const std::string& imagePath) {
  FreeImage();
  CRegularFile file;
  std::string detail;
  if (status::Failed(OpenFirmwareImage(file, imagePath, detail))) return {status::kImageBad, detail};
  const uint64_t size = file.Size();
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size + kImageSpareBytes]());
  if (!buffer) {
    return {status::kImageNoMemory, "image " + imagePath + ": no memory for " + std::to_string(size) + " bytes"};
  }
  // A file that shrank while being read is as unreadable as one that fails.
  if (!file.ReadExactly(buffer.get(), size)) return {status::kImageBad, "image " + imagePath + ": " + file.Error()};
  m_pImage = std::move(buffer);
  m_nImageSize = static_cast<uint32_t>(size);
  m_strImageSha256 = Sha256Hex(std::span(m_pImage.get(), m_nImageSize));
  return status::kImageRead;
}

DeviceResult CFirmwareTransfer::SendImage() {
  const uint32_t total = m_nImageSize / kImageBlockSize;
  const uint32_t segment = m_Device.m_nSegmentBlocks;
  const uint32_t segments = segment == 0 ? 1 : (total + segment - 1) / segment;
  m_nProgress = kProgressSending;
  uint32_t remaining = total;
  uint32_t sent = 0;
  uint32_t number = 0;
  const uint8_t* data = m_pImage.get();
  for (;;) {
    const uint32_t count = segment < remaining ? segment : remaining;
    const uint32_t offset = total - remaining;
    ++number;
    DeviceResult result = m_Device.DownloadMicrocode(count, offset, data);
    if (result.Failed()) {
      char where[96];
      std::snprintf(where, sizeof where, "segment %u of %u (offset 0x%X, %u blocks)", number, segments,
                    offset * kImageBlockSize, count);
      return result.Within(where);
    }
    // The drive's own word on the segment, where the registers came back: a drive that is
    // done too early, or still waits after the last segment, did not take the image as sent.
    const bool last = count == remaining;
    if (const std::optional<AtaRegisters>& registers = m_Device.m_Channel.LastRegisters(); registers) {
      if (JudgeCount(registers->count, last) == CountVerdict::kUnexpected) {
        return {status::kDeviceRejected,
                UnexpectedCountDetail(registers->count, last, number, segments, offset, count)};
      }
      if (last) m_nFinalCount = registers->count;
    }
    sent += count;
    m_nBytesSent = sent * kImageBlockSize;
    m_nProgress = kProgressSending + static_cast<int32_t>(static_cast<double>(kProgressSpan) / total * sent);
    if (count == remaining) return result;
    remaining -= count;
    data += static_cast<size_t>(segment) * kImageBlockSize;
  }
}

void CFirmwareTransfer::ResetRunFacts() {
  FreeImage();
  m_nProgress = kProgressStart;
  m_nBytesSent = 0;
  m_nBytesTotal = 0;
  m_IdentityAfter = {};
  m_strImageSha256.clear();
  m_Plan = {};
  m_nFinalCount.reset();
}

RunResult CFirmwareTransfer::Run(const std::string& imagePath, const DEVICE_INFO& device) {
  ResetRunFacts();

  RunResult result = ReadImage(imagePath);
  if (result.Succeeded()) {
    m_nBytesTotal = m_nImageSize;
    DeviceResult opened = m_Device.m_Channel.Open(device.UsbInfo.DevicePath);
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
    m_nBytesTotal = m_nImageSize;
    return TransferOpened();
  }
  // The drive was reached by the caller: it is left in standby as after any failed run.
  if (m_Device.m_Channel.IsOpen()) m_Device.StandbyImmediate();
  m_Device.Close();
  FreeImage();
  return result;
}

bool CFirmwareTransfer::PlanFor(const uint8_t* identify) {
  m_Plan = PlanSegments(ReadMicrocodeSupport(identify), m_nQueueLimitBytes, m_nImageSize / kImageBlockSize);
  if (m_Plan.ok) m_Device.m_nSegmentBlocks = m_Plan.blocks;
  return m_Plan.ok;
}

RunResult CFirmwareTransfer::TransferOpened() {
  m_nFinalCount.reset();
  RunResult result = status::kSuccess;
  m_nProgress = kProgressOpened;
  uint8_t identify[kIdentifySize] = {};
  if (DeviceResult before = m_Device.Identify(identify); before.Failed()) {
    result = before.As(UpdateStatus::kIdentifyBefore);
  } else if (!PlanFor(identify)) {
    // Nothing has been written: an image the drive and the queue cannot take is refused whole.
    result = {UpdateStatus::kDownloadFailed,
              "DOWNLOAD MICROCODE: the image cannot be sent in segments the drive and "
              "the device queue take: " +
                  m_Plan.detail};
  } else if (DeviceResult sent = SendImage(); sent.Failed()) {
    result = sent.Within("DOWNLOAD MICROCODE").As(UpdateStatus::kDownloadFailed);
  } else if (DeviceResult after = m_Device.Identify(identify); after.Failed()) {
    result = after.Within("after the download").As(UpdateStatus::kIdentifyAfter);
  } else {
    m_IdentityAfter = ReadDriveIdentity(identify);
  }

  // The drive is left in standby after every run that reached it, even a failed one.
  if (m_Device.m_Channel.IsOpen()) m_Device.StandbyImmediate();
  m_Device.Close();
  if (result.Succeeded()) m_nProgress = kProgressDone;
  FreeImage();
  return result;
}

}  // namespace cobaltix
