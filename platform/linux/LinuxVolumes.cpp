#include "platform/linux/LinuxVolumes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/CUniqueFd.h"
#include "platform/linux/SysfsAttribute.h"

namespace cobaltix {

namespace {

// blkid_do_safeprobe's answer when it read the device and found no signature.
constexpr int kBlkidNothingFound = 1;
// udev (root) only tests the marker for existence; others may look.
constexpr mode_t kMarkerFolderMode = 0755;
constexpr mode_t kMarkerFileMode = 0644;
// The kernel hands udevd a change event within milliseconds; udevd handles a disk's in well
// under a second. Past these bounds the update goes on regardless: the mark is best effort.
constexpr auto kUdevPickUpWait = std::chrono::milliseconds(200);
constexpr auto kUdevDrainWait = std::chrono::seconds(2);
constexpr auto kUdevPoll = std::chrono::milliseconds(10);

// The whole file (mountinfo); empty when unreadable.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Empty when unreadable, which no parser below accepts.
std::string Attribute(const std::string& path) { return ReadSysfsAttribute(path).value_or(std::string()); }

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A decimal number alone on its line ("3\n"); false for anything else.
bool ParseUnsigned(const std::string& text, uint32_t* value) {
  size_t end = text.find_last_not_of(" \t\n");
  if (end == std::string::npos) return false;
  uint64_t v = 0;
  for (size_t i = 0; i <= end; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
    if (v > UINT32_MAX) return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

// "8:17\n" -> 8, 17.
bool ParseDevNumber(const std::string& text, uint32_t* major, uint32_t* minor) {
  size_t colon = text.find(':');
  return colon != std::string::npos && ParseUnsigned(text.substr(0, colon), major) &&
         ParseUnsigned(text.substr(colon + 1), minor);
}

// mountinfo writes blanks, tabs, newlines and backslashes in paths as \ooo.
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' && field[i + 2] >= '0' &&
        field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// The last part of a symbolic link's target; empty when it is no link.
std::string LinkTargetName(const std::string& path) {
  char target[4096];
  const ssize_t length = readlink(path.c_str(), target, sizeof target);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof target) return {};
  const std::string text(target, static_cast<size_t>(length));
  return text.substr(text.find_last_of('/') + 1);
}

// mkdir -p: true when the folder exists at the end.
bool MakeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), kMarkerFolderMode);
  }
  mkdir(path.c_str(), kMarkerFolderMode);
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

LinuxVolumes::LinuxVolumes(std::string sysRoot, std::string procRoot, std::string devRoot, std::string markerFolder,
                           std::string udevQueue)
    : m_sysRoot(std::move(sysRoot)),
      m_procRoot(std::move(procRoot)),
      m_devRoot(std::move(devRoot)),
      m_markerFolder(std::move(markerFolder)),
      m_udevQueue(std::move(udevQueue)) {}

bool LinuxVolumes::IsVolumeName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string LinuxVolumes::ReadMountinfo() const { return ReadText(m_procRoot + "/self/mountinfo"); }

std::vector<std::string> LinuxVolumes::MountPointsOf(const std::string& mountinfo, uint32_t major, uint32_t minor,
                                                     const std::string& source) {
  std::vector<std::string> points;
  const std::string device = std::to_string(major) + ":" + std::to_string(minor);
  std::istringstream lines(mountinfo);
  std::string line;
  while (std::getline(lines, line)) {
    // mount ID, parent ID, major:minor, root, mount point, ...
    std::istringstream fields(line);
    std::string id, parent, number, root, point;
    if (!(fields >> id >> parent >> number >> root >> point)) continue;
    bool match = number == device;
    if (!match && !source.empty()) {
      // ... optional fields, "-", filesystem type, mount source, super options.
      std::string field, type, mountSource;
      while (fields >> field && field != "-") {
      }
      match = field == "-" && (fields >> type >> mountSource) && Unescape(mountSource) == source;
    }
    if (match) points.push_back(Unescape(point));
  }
  return points;
}

std::vector<VolumeRecord> LinuxVolumes::ListVolumes() {
  std::vector<VolumeRecord> volumes;
  const std::string mountinfo = ReadMountinfo();
  for (const std::string& name : ListDir(m_sysRoot + "/class/block")) {
    const std::string dir = BlockDir(name);
    VolumeRecord record{name, {}};
    if (Exists(dir + "/partition")) {
      // A partition: the disk is the folder above it in the device tree.
      if (!ParseUnsigned(Attribute(dir + "/partition"), &record.number.PartitionNumber) ||
          !ParseDevNumber(Attribute(dir + "/../dev"), &record.number.DeviceType, &record.number.DeviceNumber))
        continue;
      volumes.push_back(record);
      continue;
    }
    // A whole disk counts only when it has no partitions and a filesystem on it is mounted:
    // that is what needs locking, and it costs no read of the disk on every scan. The wizard
    // asks twice a second, so the mount is looked up first (no file of the disk's folder is
    // touched for the many disks nothing is mounted from), and only the folder's entries
    // named after the disk can be partitions (sdb1, nvme0n1p1).
    uint32_t major = 0, minor = 0;
    if (!ParseDevNumber(Attribute(dir + "/dev"), &major, &minor)) continue;
    if (MountPointsOf(mountinfo, major, minor, m_devRoot + "/" + name).empty()) continue;
    bool hasPartitions = false;
    for (const std::string& child : ListDir(dir)) {
      hasPartitions = hasPartitions || (child.starts_with(name) && Exists(dir + "/" + child + "/partition"));
    }
    if (hasPartitions) continue;
    record.number = {major, minor, 0};
    volumes.push_back(record);
  }
  return volumes;
}

bool LinuxVolumes::MayCarryFilesystem(CBlkidApi& blkid, const std::string& devicePath) {
  blkid_probe probe = blkid.NewProbeFromFilename(devicePath.c_str());
  if (probe == nullptr) return true;
  blkid.ProbeEnableSuperblocks(probe, 1);
  blkid.ProbeEnablePartitions(probe, 1);
  // 0: exactly one signature; -2: several (ambivalent), still a filesystem; -1: failed.
  const int found = blkid.DoSafeProbe(probe);
  blkid.FreeProbe(probe);
  return found != kBlkidNothingFound;
}

std::vector<VolumeRecord> LinuxVolumes::VolumesOfDisk(const STORAGE_DEVICE_NUMBER& disk) {
  std::vector<VolumeRecord> volumes;
  const std::string number = std::to_string(disk.DeviceType) + ":" + std::to_string(disk.DeviceNumber);
  // The disk's own folder, whatever its name.
  std::string diskName;
  for (const std::string& name : ListDir(m_sysRoot + "/class/block")) {
    const std::string dir = BlockDir(name);
    if (!Exists(dir + "/partition") && Attribute(dir + "/dev") == number) diskName = name;
  }
  if (diskName.empty()) return volumes;
  const std::string diskDir = BlockDir(diskName);
  for (const std::string& child : ListDir(diskDir)) {
    const std::string dir = diskDir + "/" + child;
    VolumeRecord record{child, {disk.DeviceType, disk.DeviceNumber, 0}};
    if (!IsVolumeName(child) || !ParseUnsigned(Attribute(dir + "/partition"), &record.number.PartitionNumber)) continue;
    record.holders = ListDir(dir + "/holders");
    volumes.push_back(std::move(record));
  }
  if (!volumes.empty()) return volumes;
  // No partitions: the disk itself is a volume when a filesystem on it is mounted, when its
  // signature says there is one, or when a stack is built on it.
  VolumeRecord whole{diskName, {disk.DeviceType, disk.DeviceNumber, 0}};
  whole.holders = ListDir(diskDir + "/holders");
  const bool mounted =
      !MountPointsOf(ReadMountinfo(), disk.DeviceType, disk.DeviceNumber, m_devRoot + "/" + diskName).empty();
  if (mounted || !whole.holders.empty() || (m_probe && m_probe(m_devRoot + "/" + diskName))) {
    volumes.push_back(std::move(whole));
  }
  return volumes;
}

bool LinuxVolumes::Unmount(const std::string& name) {
  if (!IsVolumeName(name)) return false;
  uint32_t major = 0, minor = 0;
  // A volume that has gone has nothing mounted that could be found.
  if (!ParseDevNumber(Attribute(BlockDir(name) + "/dev"), &major, &minor)) return true;
  const std::string source = m_devRoot + "/" + name;
  std::vector<std::string> points = MountPointsOf(ReadMountinfo(), major, minor, source);
  if (points.empty()) return true;
  // Later mounts may sit on top of earlier ones: take them off first.
  for (auto it = points.rbegin(); it != points.rend(); ++it) umount2(it->c_str(), UMOUNT_NOFOLLOW);
  return MountPointsOf(ReadMountinfo(), major, minor, source).empty();
}

Handle LinuxVolumes::OpenExclusive(const std::string& name, bool* gone) {
  if (gone != nullptr) *gone = false;
  if (!IsVolumeName(name) || !Exists(BlockDir(name))) {
    if (gone != nullptr) *gone = true;
    return kInvalidHandle;
  }
  // O_EXCL on a block device claims it: it fails with EBUSY while the volume is mounted or
  // held, and keeps it from being mounted while we hold it.
  int fd = open((m_devRoot + "/" + name).c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  // Gone means gone from sysfs: a node that cannot be opened while the kernel still lists
  // the volume is a volume that is not held.
  if (fd < 0 && gone != nullptr) *gone = !Exists(BlockDir(name));
  return fd < 0 ? kInvalidHandle : fd;
}

void LinuxVolumes::Close(Handle handle) {
  if (handle != kInvalidHandle) close(handle);
}

void LinuxVolumes::NotifyChange(const std::string& name) {
  if (!IsVolumeName(name)) return;
  const CUniqueFd fd(open((BlockDir(name) + "/uevent").c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.Valid()) return;
  static const char kChange[] = "change";
  [[maybe_unused]] ssize_t written = write(fd.Get(), kChange, sizeof kChange - 1);
}

std::string LinuxVolumes::DiskName(const STORAGE_DEVICE_NUMBER& disk) const {
  const std::string link =
      m_sysRoot + "/dev/block/" + std::to_string(disk.DeviceType) + ":" + std::to_string(disk.DeviceNumber);
  const std::string name = LinkTargetName(link);
  if (!IsVolumeName(name) || Exists(link + "/partition")) return {};
  return name;
}

void LinuxVolumes::MarkUnderUpdate(const STORAGE_DEVICE_NUMBER& disk, bool underUpdate) {
  const std::pair<uint32_t, uint32_t> key{disk.DeviceType, disk.DeviceNumber};
  const std::string name = underUpdate ? DiskName(disk) : std::string();
  std::lock_guard lock(m_markMutex);
  auto marked = m_marked.find(key);
  if (marked != m_marked.end() && marked->second != name) {
    const std::string unmarked = marked->second;
    unlink((m_markerFolder + "/" + unmarked).c_str());
    m_marked.erase(marked);
    // Probed as usual again, now that it may be.
    AnnounceDisk(unmarked);
  }
  if (name.empty() || !MakeFolders(m_markerFolder)) return;
  const CUniqueFd fd(
      open((m_markerFolder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kMarkerFileMode));
  if (!fd.Valid()) return;
  m_marked[key] = name;
  // Under the mark the package's rule leaves the ATA and filesystem properties out, so
  // udisks2 stops sending its own IDENTIFY and CHECK POWER MODE and stops reading the
  // filesystems when they are unmounted; it learns that only from events.
  AnnounceDisk(name);
  WaitForUdev();
}

void LinuxVolumes::AnnounceDisk(const std::string& name) {
  NotifyChange(name);
  const std::string diskDir = BlockDir(name);
  for (const std::string& child : ListDir(diskDir)) {
    if (IsVolumeName(child) && Exists(diskDir + "/" + child + "/partition")) NotifyChange(child);
  }
}

void LinuxVolumes::WaitForUdev() const {
  if (m_udevQueue.empty()) return;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  // First the event reaches udevd (the queue file appears), then udevd is done with it.
  while (!Exists(m_udevQueue) && Clock::now() - start < kUdevPickUpWait) std::this_thread::sleep_for(kUdevPoll);
  while (Exists(m_udevQueue) && Clock::now() - start < kUdevDrainWait) std::this_thread::sleep_for(kUdevPoll);
}

}  // namespace cobaltix
