#include "firmware/CFirmwareTransfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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

RunResult CFirmwareTransfer::ReadImage(const std::string& imagePath) {
  FreeImage();
  const std::string where = "image " + imagePath;
  // O_NONBLOCK: a FIFO or device in place of the image must not hang the open; only a
  // regular file is read, and for one the flag changes nothing.
  FileDescriptor file(::open(imagePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.Get() < 0) return {status::kImageBad, where + ": " + std::strerror(errno)};
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0) return {status::kImageBad, where + ": " + std::strerror(errno)};
  if (!S_ISREG(info.st_mode)) return {status::kImageBad, where + ": not a regular file"};
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  // The download addresses at most kMaxImageBlocks blocks; a larger file cannot be sent whole.
  if (size == 0) return {status::kImageBad, where + ": the file is empty"};
  if (size % kImageBlockSize != 0) {
    return {status::kImageBad,
            where + ": " + std::to_string(size) + " bytes is not a multiple of " + std::to_string(kImageBlockSize)};
  }
  if (size > kMaxImageBytes) {
    return {status::kImageBad, where + ": " + std::to_string(size) + " bytes is more than the " +
                                   std::to_string(kMaxImageBytes) + " a download can address"};
  }

  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size + kImageSpareBytes]());
  if (!buffer) return {status::kImageNoMemory, where + ": no memory for " + std::to_string(size) + " bytes"};
  size_t done = 0;
  while (done < size) {
    ssize_t got = ::read(file.Get(), buffer.get() + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    // A file that shrank while being read is as unreadable as one that fails.
    if (got < 0) return {status::kImageBad, where + ": read failed: " + std::strerror(errno)};
    if (got == 0) return {status::kImageBad, where + ": the file shrank while it was read"};
    done += static_cast<size_t>(got);
  }
  m_pImage = std::move(buffer);
  m_nImageSize = static_cast<uint32_t>(size);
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
    sent += count;
    m_nBytesSent = sent * kImageBlockSize;
    m_nProgress = kProgressSending + static_cast<int32_t>(static_cast<double>(kProgressSpan) / total * sent);
    if (count == remaining) return result;
    remaining -= count;
    data += static_cast<size_t>(segment) * kImageBlockSize;
  }
}

RunResult CFirmwareTransfer::Run(const std::string& imagePath, const DEVICE_INFO& device) {
  FreeImage();
  m_nProgress = kProgressStart;
  m_nBytesSent = 0;
  m_nBytesTotal = 0;
  m_IdentityAfter = {};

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
  FreeImage();
  m_nProgress = kProgressStart;
  m_nBytesSent = 0;
  m_nBytesTotal = 0;
  m_IdentityAfter = {};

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

RunResult CFirmwareTransfer::TransferOpened() {
  RunResult result = status::kSuccess;
  m_nProgress = kProgressOpened;
  uint8_t identify[kIdentifySize] = {};
  if (DeviceResult before = m_Device.Identify(identify); before.Failed()) {
    result = before.As(UpdateStatus::kIdentifyBefore);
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
