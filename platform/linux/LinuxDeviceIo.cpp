#include "platform/linux/LinuxDeviceIo.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/linux/SysfsAttribute.h"

namespace cobaltix {

namespace {

// driver_status carries the driver byte in its low nibble and "suggestion" bits above it.
constexpr unsigned kDriverByteMask = 0x0F;
// The driver byte the kernel sets whenever sense data came with CHECK CONDITION: not a failure.
constexpr unsigned kDriverSense = 0x08;

std::string RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

// A decimal attribute; false when missing, empty, not a number or out of range.
bool ReadNumber(const std::string& path, unsigned long* number) {
  const std::string text = ReadSysfsAttribute(path).value_or(std::string());
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || text[0] == '-') return false;
  *number = value;
  return true;
}

std::string Parent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

LinuxDeviceIo::Seams LinuxDeviceIo::SystemSeams() {
  Seams seams;
  seams.ioctl = [](int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); };
  seams.fstat = [](int fd, struct stat* st) { return ::fstat(fd, st); };
  return seams;
}

LinuxDeviceIo::LinuxDeviceIo() : LinuxDeviceIo(SystemSeams()) {}

LinuxDeviceIo::LinuxDeviceIo(Seams seams) : m_seams(std::move(seams)) {
  const Seams system = SystemSeams();
  if (!m_seams.ioctl) m_seams.ioctl = system.ioctl;
  if (!m_seams.fstat) m_seams.fstat = system.fstat;
  if (m_seams.sysfsRoot.empty()) m_seams.sysfsRoot = system.sysfsRoot;
}

Handle LinuxDeviceIo::Open(const std::string& path, int* error) {
  // Read-only: closing a whole disk opened for writing makes udev synthesize a change event,
  // and its rules run ata_id, which sends the drive an IDENTIFY of its own. With
  // CAP_SYS_RAWIO (only root opens drives) SG_IO takes any command on a read-only descriptor.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (error != nullptr) *error = fd < 0 ? errno : 0;
  return fd < 0 ? kInvalidHandle : fd;
}

void LinuxDeviceIo::Close(Handle handle) {
  if (handle >= 0) ::close(handle);
}

std::string LinuxDeviceIo::SysfsNodeOf(Handle handle, dev_t* rdev) const {
  struct stat st {};
  if (handle < 0 || m_seams.fstat(handle, &st) != 0 || !S_ISBLK(st.st_mode)) return {};
  if (rdev != nullptr) *rdev = st.st_rdev;
  const std::string link =
      m_seams.sysfsRoot + "/dev/block/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
  return RealPath(link);
}

std::string LinuxDeviceIo::DiskNodeOf(const std::string& node) {
  // A partition's folder sits inside its disk's folder and carries a `partition` attribute.
  struct stat st {};
  if (::stat((node + "/partition").c_str(), &st) == 0) return Parent(node);
  return node;
}

bool LinuxDeviceIo::IsUsbBus(Handle handle) {
  const std::string node = SysfsNodeOf(handle);
  if (node.empty()) return false;
  const std::string root = RealPath(m_seams.sysfsRoot);
  if (root.empty()) return false;
  // Walk up from the block device: a USB interface or device among its ancestors.
  for (std::string dir = node; dir.size() > root.size() && dir.compare(0, root.size(), root) == 0; dir = Parent(dir)) {
    const std::string subsystem = RealPath(dir + "/subsystem");
    if (!subsystem.empty() && subsystem.substr(subsystem.find_last_of('/') + 1) == "usb") return true;
  }
  return false;
}

ScsiResult LinuxDeviceIo::SendScsi(Handle handle, ScsiRequest& request) {
  ScsiResult result;
  std::memset(request.sense, 0, sizeof request.sense);

  sg_io_hdr_t hdr;
  std::memset(&hdr, 0, sizeof hdr);
  hdr.interface_id = 'S';
  // The kernel refuses a transfer length without a direction, so a request without one
  // moves no data at all.
  switch (request.direction) {
    case ScsiDirection::ToDevice:
      hdr.dxfer_direction = SG_DXFER_TO_DEV;
      break;
    case ScsiDirection::FromDevice:
      hdr.dxfer_direction = SG_DXFER_FROM_DEV;
      break;
    case ScsiDirection::None:
      hdr.dxfer_direction = SG_DXFER_NONE;
      break;
  }
  if (request.direction != ScsiDirection::None && request.data != nullptr) {
    hdr.dxfer_len = request.dataLength;
    hdr.dxferp = request.data;
  }
  hdr.cmd_len = request.cdbLength;
  hdr.cmdp = request.cdb;
  hdr.mx_sb_len = kSenseBufferSize;
  hdr.sbp = request.sense;
  hdr.timeout = request.timeoutMs;

  if (m_seams.ioctl(handle, SG_IO, &hdr) < 0) {
    result.requestFailed = true;
    result.error = errno;
    return result;
  }
  result.scsiStatus = hdr.status;
  result.hostStatus = hdr.host_status;
  result.driverStatus = hdr.driver_status & kDriverByteMask;
  result.resid = hdr.resid;
  result.senseLength = static_cast<uint8_t>(hdr.sb_len_wr <= kSenseBufferSize ? hdr.sb_len_wr : kSenseBufferSize);
  // A host error (lost device, time-out, reset) or a driver error other than "sense data
  // follow" means the command did not complete: the request failed.
  if (result.hostStatus != 0 || (result.driverStatus != 0 && result.driverStatus != kDriverSense)) {
    result.requestFailed = true;
    result.error = EIO;
  }
  return result;
}

bool LinuxDeviceIo::GetMediaType(Handle handle, uint32_t* mediaType) {
  const std::string node = SysfsNodeOf(handle);
  if (node.empty() || mediaType == nullptr) return false;
  uint64_t size = 0;
  const bool hasSize = m_seams.ioctl(handle, BLKGETSIZE64, &size) == 0 && size > 0;
  unsigned long removable = 1;
  const bool fixed = ReadNumber(DiskNodeOf(node) + "/removable", &removable) && removable == 0;
  *mediaType = hasSize && fixed ? kMediaFixed : kMediaRemovable;
  return true;
}

bool LinuxDeviceIo::GetDeviceNumber(Handle handle, STORAGE_DEVICE_NUMBER* number) {
  dev_t rdev = 0;
  const std::string node = SysfsNodeOf(handle, &rdev);
  if (node.empty() || number == nullptr) return false;
  // No `partition` attribute: the whole disk. One that cannot be read is no answer at all.
  unsigned long partition = 0;
  struct stat st {};
  if (::stat((node + "/partition").c_str(), &st) == 0 && !ReadNumber(node + "/partition", &partition)) return false;
  unsigned diskMajor = major(rdev);
  unsigned diskMinor = minor(rdev);
  if (partition != 0) {
    // The whole disk's own numbers: its `dev` attribute, "MAJ:MIN".
    const std::optional<std::string> dev = ReadSysfsAttribute(DiskNodeOf(node) + "/dev");
    if (!dev) return false;
    unsigned a = 0, b = 0;
    char tail = 0;
    if (std::sscanf(dev->c_str(), "%u:%u%c", &a, &b, &tail) != 2) return false;
    diskMajor = a;
    diskMinor = b;
  }
  number->DeviceType = diskMajor;
  number->DeviceNumber = diskMinor;
  number->PartitionNumber = static_cast<uint32_t>(partition);
  return true;
}

bool LinuxDeviceIo::GetRemovableMedia(Handle handle, bool* removable) {
  const std::string node = SysfsNodeOf(handle);
  if (node.empty() || removable == nullptr) return false;
  unsigned long value = 0;
  if (!ReadNumber(DiskNodeOf(node) + "/removable", &value) || value > 1) return false;
  *removable = value == 1;
  return true;
}

bool LinuxDeviceIo::GetDiskSeq(Handle handle, uint64_t* diskSeq) {
  const std::string node = SysfsNodeOf(handle);
  if (node.empty() || diskSeq == nullptr) return false;
  unsigned long value = 0;
  if (!ReadNumber(DiskNodeOf(node) + "/diskseq", &value) || value == 0) return false;
  *diskSeq = value;
  return true;
}

}  // namespace cobaltix
