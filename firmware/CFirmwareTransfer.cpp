#include "firmware/CFirmwareTransfer.h"

#include <new>

#include "common/StatusCodes.h"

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

int CFirmwareTransfer::ReadImage(const std::string& imagePath) {
  FreeImage();
  CRegularFile file;
  std::string detail;
  if (status::Failed(OpenFirmwareImage(file, imagePath, detail))) return status::kImageBad;
  const uint64_t size = file.Size();
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size + kImageSpareBytes]());
  if (!buffer) return status::kImageNoMemory;
  // A file that shrank while being read is as unreadable as one that fails.
  if (!file.ReadExactly(buffer.get(), size)) return status::kImageBad;
  m_pImage = std::move(buffer);
  m_nImageSize = static_cast<uint32_t>(size);
  return status::kImageRead;
}

int CFirmwareTransfer::SendImage() {
  const uint32_t total = m_nImageSize / kImageBlockSize;
  const uint32_t segment = m_Device.m_nSegmentBlocks;
  m_nProgress = kProgressSending;
  uint32_t remaining = total;
  uint32_t sent = 0;
  const uint8_t* data = m_pImage.get();
  for (;;) {
    const uint32_t count = segment < remaining ? segment : remaining;
    const uint32_t offset = total - remaining;
    int code = m_Device.DownloadMicrocode(count, offset, data);
    if (status::Failed(code)) return code;
    sent += count;
    m_nBytesSent = sent * kImageBlockSize;
    m_nProgress = kProgressSending + static_cast<int32_t>(static_cast<double>(kProgressSpan) / total * sent);
    if (count == remaining) return code;
    remaining -= count;
    data += static_cast<size_t>(segment) * kImageBlockSize;
  }
}

int CFirmwareTransfer::Run(const std::string& imagePath, const DEVICE_INFO& device) {
  FreeImage();
  m_nProgress = kProgressStart;
  m_nBytesSent = 0;
  m_nBytesTotal = 0;

  int code = ReadImage(imagePath);
  if (status::Succeeded(code)) {
    m_nBytesTotal = m_nImageSize;
    code = m_Device.m_Channel.Open(device.UsbInfo.DevicePath);
  }
  if (status::Succeeded(code)) {
    m_nProgress = kProgressOpened;
    uint8_t identify[kIdentifySize] = {};
    if (status::Failed(m_Device.Identify(identify))) {
      code = status::kIdentifyBefore;
    } else if (status::Failed(SendImage())) {
      code = status::kDownloadFailed;
    } else {
      code = m_Device.Identify(identify);
      if (status::Failed(code)) code = status::kIdentifyAfter;
    }
  }

  // The drive is left in standby after every run that reached it, even a failed one.
  if (m_Device.m_Channel.IsOpen()) m_Device.StandbyImmediate();
  m_Device.Close();
  if (status::Succeeded(code)) m_nProgress = kProgressDone;
  FreeImage();
  return code;
}

}  // namespace cobaltix
