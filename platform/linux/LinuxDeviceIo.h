#pragma once
// Device access on Linux: open(2) on the device node, SG_IO for every command block, and
// sysfs (/sys/dev/block/MAJ:MIN) for the bus type, removable flag and device numbers.
#include <sys/stat.h>

#include <functional>
#include <string>

#include "platform/IDeviceIo.h"

namespace cobaltix {

class LinuxDeviceIo : public IDeviceIo {
 public:
  // The system calls the adapter makes, replaceable so a test can look at the requests
  // and play back any outcome, and point it at a sysfs tree of its own.
  struct Seams {
    // ioctl(2): SG_IO and BLKGETSIZE64.
    std::function<int(int fd, unsigned long request, void* arg)> ioctl;
    // fstat(2): the device number of an open node.
    std::function<int(int fd, struct stat* st)> fstat;
    std::string sysfsRoot = "/sys";
  };
  static Seams SystemSeams();

  LinuxDeviceIo();
  explicit LinuxDeviceIo(Seams seams);

  Handle Open(const std::string& path, int* error) override;
  void Close(Handle handle) override;
  bool IsUsbBus(Handle handle) override;
  ScsiResult SendScsi(Handle handle, ScsiRequest& request) override;
  bool GetMediaType(Handle handle, uint32_t* mediaType) override;
  bool GetDeviceNumber(Handle handle, STORAGE_DEVICE_NUMBER* number) override;
  bool GetRemovableMedia(Handle handle, bool* removable) override;
  bool GetDiskSeq(Handle handle, uint64_t* diskSeq) override;

 private:
  // The resolved sysfs folder of the open block device, or empty.
  std::string SysfsNodeOf(Handle handle, dev_t* rdev = nullptr) const;
  // The whole disk's folder for a disk or partition folder.
  static std::string DiskNodeOf(const std::string& node);

  Seams m_seams;
};

}  // namespace cobaltix
