#include "KernelDisk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>

namespace cobaltix::usbdrive {
namespace {

constexpr char kBlockClass[] = "/sys/block";
constexpr char kDevices[] = "/sys/devices";

std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// True when an ancestor of the sysfs device is a USB device with this serial number.
bool BelowUsbDevice(const std::string& sysPath, const std::string& usbSerial) {
  std::string dir = sysPath;
  while (dir.size() > sizeof kDevices && dir.rfind(kDevices, 0) == 0) {
    if (::access((dir + "/idVendor").c_str(), F_OK) == 0) return ReadLine(dir + "/serial") == usbSerial;
    dir.erase(dir.rfind('/'));
  }
  return false;
}

}  // namespace

std::optional<std::string> FindUsbDisk(const std::string& usbSerial) {
  DIR* dir = ::opendir(kBlockClass);
  if (dir == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name[0] == '.') continue;
    char real[PATH_MAX];
    if (::realpath((std::string(kBlockClass) + "/" + name).c_str(), real) == nullptr) continue;
    if (BelowUsbDevice(real, usbSerial)) {
      found = name;
      break;
    }
  }
  ::closedir(dir);
  if (!found) return std::nullopt;
  // Opening the disk waits while the kernel still reads its partition table, so the
  // partitions are there when the disk is announced.
  const int fd = ::open(("/dev/" + *found).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ::close(fd);
  return found;
}

}  // namespace cobaltix::usbdrive
