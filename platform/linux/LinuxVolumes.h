#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/IVolumes.h"
#include "platform/linux/CBlkidApi.h"

namespace cobaltix {

// Where a disk under update is marked: an empty file named after the disk's kernel name.
// The package's udev rule tests for it (daemon/system/59-cobaltix-update.rules).
inline constexpr char kUpdateMarkerFolder[] = "/run/cobaltix/updating";
// Exists while udevd has events queued or running.
inline constexpr char kUdevQueuePath[] = "/run/udev/queue";

// Volumes from sysfs: every partition, and a whole disk without partitions that carries a
// mounted filesystem. Locked by unmounting (mountinfo, umount2) and holding with O_EXCL.
// The roots and the marker folder are parameters so tests can point them at a fake tree.
class LinuxVolumes : public IVolumes {
 public:
  // udevQueue empty: the mark does not wait for udev (tests on a fake tree).
  explicit LinuxVolumes(std::string sysRoot = "/sys", std::string procRoot = "/proc", std::string devRoot = "/dev",
                        std::string markerFolder = kUpdateMarkerFolder, std::string udevQueue = kUdevQueuePath);

  std::vector<VolumeRecord> ListVolumes() override;
  std::vector<VolumeRecord> VolumesOfDisk(const STORAGE_DEVICE_NUMBER& disk) override;
  bool Unmount(const std::string& name) override;
  Handle OpenExclusive(const std::string& name, bool* gone) override;
  void Close(Handle handle) override;
  void NotifyChange(const std::string& name) override;
  // Creates <marker folder>/<kernel name of the whole disk> (the folder too, 0755), or
  // removes the file this object created for the disk, also when the disk has gone since.
  // Either way the disk and its partitions are then announced afresh, so that udev and
  // udisks2 take up the mark (or drop it); a new mark waits, up to about two seconds, until
  // udev has handled that.
  // A number that names no whole disk in sysfs marks nothing.
  void MarkUnderUpdate(const STORAGE_DEVICE_NUMBER& disk, bool underUpdate) override;

  // A kernel name that is safe to put into a path: no '/', not "." or "..".
  static bool IsVolumeName(const std::string& name);
  // The mount points in a mountinfo text whose device is major:minor or, for a filesystem
  // that reports an anonymous number (btrfs), whose mount source is `source` (/dev/sdb1);
  // in file order.
  static std::vector<std::string> MountPointsOf(const std::string& mountinfo, uint32_t major, uint32_t minor,
                                                const std::string& source = {});
  // Whether the device node may carry a filesystem: false only when a probe has read it
  // and found no signature. Replaceable for tests.
  using SignatureProbe = std::function<bool(const std::string& devicePath)>;
  void SetSignatureProbe(SignatureProbe probe) { m_probe = std::move(probe); }
  // libblkid's superblock and partition-table probe. Whatever keeps it from answering
  // (libblkid missing, the node unreadable, a failed read) counts as "may carry one": the
  // lock then holds the disk, which costs nothing when nothing is on it, rather than leave
  // a filesystem free to be mounted during the update.
  static bool MayCarryFilesystem(CBlkidApi& blkid, const std::string& devicePath);

 private:
  std::string BlockDir(const std::string& name) const { return m_sysRoot + "/class/block/" + name; }
  std::string ReadMountinfo() const;
  // The kernel name of the whole disk major:minor from /sys/dev/block; empty when there is
  // none, it is a partition or its name is unsafe in a path.
  std::string DiskName(const STORAGE_DEVICE_NUMBER& disk) const;
  // A change event for the whole disk and each of its partitions.
  void AnnounceDisk(const std::string& name);
  // Waits, bounded, until udev has handled the events queued now.
  void WaitForUdev() const;

  std::string m_sysRoot;
  std::string m_procRoot;
  std::string m_devRoot;
  std::string m_markerFolder;
  std::string m_udevQueue;
  std::mutex m_markMutex;
  // Marker names by disk major:minor: a disk unplugged during the update can no longer be
  // looked up, and its marker must still go.
  std::map<std::pair<uint32_t, uint32_t>, std::string> m_marked;
  SignatureProbe m_probe = [](const std::string& devicePath) {
    return MayCarryFilesystem(CBlkidApi::Instance(), devicePath);
  };
};

}  // namespace cobaltix
