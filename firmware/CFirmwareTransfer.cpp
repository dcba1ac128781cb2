#include "firmware/CFirmwareTransfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "common/StatusCodes.h"

namespace cobaltix {
namespace {

// Closes the image file on every way out of ReadImage.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  ~FileDescriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return m_fd; }

 private:
  int m_fd;
};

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
  // O_NONBLOCK: a FIFO or device in place of the image must not hang the open; only a
  // regular file is read, and for one the flag changes nothing.
  FileDescriptor file(::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.Get() < 0) return status::kImageBad;
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return status::kImageBad;
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  // The download addresses at most kMaxImageBlocks blocks; a larger file cannot be sent whole.
  if (size == 0 || size % kImageBlockSize != 0 || size > kMaxImageBytes) return status::kImageBad;

  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size + kImageSpareBytes]());
  if (!buffer) return status::kImageNoMemory;
  size_t done = 0;
  while (done < size) {
    ssize_t got = ::read(file.Get(), buffer.get() + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    // A file that shrank while being read is as unreadable as one that fails.
    if (got <= 0) return status::kImageBad;
    done += static_cast<size_t>(got);
  }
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
