/*
 * Models disks, volumes and open handles in memory and answers device, volume and power queries
 * from them. Nearly every query takes the mutex, calls RefreshLocked to bring in edits to the
 * simulation file, and then looks up a handle, path or volume name. Handles share ownership of
 * their disk, so a disk can leave the list while a handle to it stays open; such a handle then
 * fails until it is closed. An exclusive open needs the volume unmounted first, and closing its
 * handle ends the hold. Helpers ending in Locked expect the caller to hold the mutex, which is not
 * recursive.
 */
#include "platform/sim/SimMachine.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>

#include "platform/DeviceTypes.h"

namespace cobaltix {
namespace {

constexpr uint32_t kScsiDiskMajor = 8;
constexpr uint32_t kBlockExtMajor = 259;
constexpr uint32_t kMinorsPerDisk = 16;
constexpr Handle kFirstHandle = 100;

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is returned.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// sdX disks get the numbers the kernel gives them (sda 8:0, sdb 8:16 ...; past sdp the
// kernel moves to other majors, here they stay on 8); any other name gets a number from its
// section.
STORAGE_DEVICE_NUMBER DiskNumber(const SimDiskConfig& config) {
  std::string name = BaseName(config.devicePath);
  // At most three letters pass, which keeps the number below far from overflow; "sd" alone is no
  // disk name.
  if (name.size() > 2 && name.size() <= 5 && name.compare(0, 2, "sd") == 0 &&
      std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
    uint32_t n = 0;
    // The letters count in base 26 without a zero digit: sdb gives 2 and minor 16, sdz gives 26
    // and minor 400, sdaa gives 1 * 26 + 1 = 27 and minor 416.
    for (size_t i = 2; i < name.size(); ++i) n = n * 26 + static_cast<uint32_t>(name[i] - 'a' + 1);
    return {kScsiDiskMajor, (n - 1) * kMinorsPerDisk, 0};
  }
  // An nvme0n1 described in section Disk3 becomes 259:48, so such disks stay distinct as long as
  // their section numbers differ.
  return {kBlockExtMajor, config.index * kMinorsPerDisk, 0};
}

// sdb1 on sdb is partition 1, nvme0n1p2 on nvme0n1 partition 2, the disk's own name 0.
uint32_t PartitionNumber(const std::string& volume, const std::string& diskName) {
  if (volume == diskName) return 0;
  size_t digits = volume.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(volume[digits - 1]))) --digits;
  // Names without trailing digits count as the whole disk. The limit of six digits keeps
  // std::stoul from throwing on an overlong number.
  if (digits == volume.size() || volume.size() - digits > 6) return 0;
  return static_cast<uint32_t>(std::stoul(volume.substr(digits)));
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Entries have the form volume:holder, so "sdb1:dm-0" adds dm-0 to the holders of sdb1. Entries
// without a colon are skipped, and several entries for one volume add up.
std::vector<std::string> HoldersOf(const SimDiskConfig& config, const std::string& volume) {
  std::vector<std::string> holders;
  for (const std::string& entry : config.holders) {
    const size_t colon = entry.find(':');
    if (colon != std::string::npos && entry.substr(0, colon) == volume) holders.push_back(entry.substr(colon + 1));
  }
  return holders;
}

}  // namespace

// A sequence number of 0 in the section means none was given, so Disk0 gets 1 and no disk ends up
// with 0. The volume list is still empty when ApplyVolumes runs, so every volume starts in the
// state the file gives it.
SimMachine::Disk::Disk(const SimDiskConfig& config)
    : drive(config), number(DiskNumber(config)), diskSeq(config.diskSeq != 0 ? config.diskSeq : config.index + 1) {
  ApplyVolumes(config);
}

// Builds the new list beside the old one, because each volume is matched by name with its former
// self to carry over its partition, mount and hold. The vector is then replaced, so Volume
// pointers taken earlier become invalid; open files therefore remember a volume by name.
void SimMachine::Disk::ApplyVolumes(const SimDiskConfig& config) {
  const std::string diskName = BaseName(config.devicePath);
  std::vector<Volume> next;
  for (const std::string& name : config.volumes) {
    auto old = std::find_if(volumes.begin(), volumes.end(), [&](const Volume& v) { return v.name == name; });
    Volume v;
    const bool mountedNow = Contains(config.mounted, name) || Contains(config.busyVolumes, name);
    if (old != volumes.end()) {
      v = *old;
      // Only a change in the file mounts or unmounts a volume that is already there.
      const bool mountedBefore = Contains(volumeConfig.mounted, name) || Contains(volumeConfig.busyVolumes, name);
      // Compares the file with its previous content, not with the current state: if sdb1 was
      // unmounted through Unmount and the file still lists it as mounted, both flags are true and
      // it stays unmounted.
      if (mountedNow != mountedBefore) v.mounted = mountedNow;
    } else {
      v.name = name;
      v.partition = PartitionNumber(name, diskName);
      // A volume in use is a mounted one.
      v.mounted = mountedNow;
    }
    // Busy state and holders have no runtime changes to preserve, so they are taken from the file
    // each time.
    v.busy = Contains(config.busyVolumes, name);
    v.holders = HoldersOf(config, name);
    next.push_back(std::move(v));
  }
  volumes = std::move(next);
  // Must come after the loop, which still needs the previous section for its comparison.
  volumeConfig = config;
}

SimMachine::SimMachine(std::string simulationFile, std::string logFile)
    : m_file(std::move(simulationFile)), m_log(std::move(logFile)) {
  std::lock_guard lock(m_mutex);
  RefreshLocked();
}

// Rebuilds the disk list in the order of the configuration, reusing the Disk objects whose drive
// settings are the same. A disk with any other changed setting is replaced by a fresh object even
// at the same path, and handles to the old object go dead.
void SimMachine::RefreshLocked() {
  if (!m_file.Refresh()) return;
  const SimulationConfig& config = m_file.Config();
  // A disk whose section did not change keeps its state (download, mounts, holds, detach).
  std::vector<std::shared_ptr<Disk>> previous = std::move(m_disks);
  // A moved-from vector is valid but its content is unspecified, so it is emptied explicitly.
  m_disks.clear();
  for (const SimDiskConfig& disk : config.disks) {
    // Reused entries are moved out and leave null pointers behind, hence the check of d; it also
    // keeps one old disk from serving two sections.
    auto same = std::find_if(previous.begin(), previous.end(),
                             [&](const std::shared_ptr<Disk>& d) { return d && d->drive.Config().SameDrive(disk); });
    if (same != previous.end()) {
      // SameDrive ignores the volume lists, so a difference found here concerns only volumes,
      // mounts, busy marks or holders.
      if (!((*same)->volumeConfig == disk)) (*same)->ApplyVolumes(disk);
      m_disks.push_back(std::move(*same));
    } else {
      m_disks.push_back(std::make_shared<Disk>(disk));
    }
  }
  m_acLineStatus = config.acLineStatus;
}

// Compares object identity, not paths: a handle to a replaced disk is dead even when a new disk
// has the same device path.
bool SimMachine::AliveLocked(const std::shared_ptr<Disk>& disk) const {
  return disk && !disk->drive.Detached() && std::find(m_disks.begin(), m_disks.end(), disk) != m_disks.end();
}

SimMachine::OpenFile* SimMachine::LiveHandleLocked(Handle handle) {
  auto it = m_handles.find(handle);
  if (it == m_handles.end() || !AliveLocked(it->second.disk)) return nullptr;
  return &it->second;
}

// The returned pointer refers into the disk's vector and is valid only while the mutex is held and
// no refresh intervenes. With duplicate names the first match wins.
SimMachine::Volume* SimMachine::FindVolumeLocked(const std::string& name, std::shared_ptr<Disk>* disk) {
  for (const std::shared_ptr<Disk>& d : m_disks) {
    if (d->drive.Detached()) continue;
    for (Volume& v : d->volumes) {
      if (v.name == name) {
        if (disk) *disk = d;
        return &v;
      }
    }
  }
  return nullptr;
}

// Numbers rise from 100 and wrap back there after INT_MAX; the loop skips those still open, so a
// long-lived handle is never overwritten.
Handle SimMachine::NewHandleLocked(OpenFile file) {
  while (m_handles.count(m_nextHandle) != 0) m_nextHandle = m_nextHandle == INT_MAX ? kFirstHandle : m_nextHandle + 1;
  Handle handle = m_nextHandle;
  m_nextHandle = m_nextHandle == INT_MAX ? kFirstHandle : m_nextHandle + 1;
  m_handles.emplace(handle, std::move(file));
  return handle;
}

// Tries the disks' own paths first and then volume names, so "/dev/sdb1" is looked up as "sdb1"
// and the handle keeps its partition number. It ignores mounts and holds; those matter only to
// OpenExclusive.
Handle SimMachine::Open(const std::string& path, int* error) {
  std::lock_guard lock(m_mutex);
  RefreshLocked();
  auto fail = [&](int e) {
    if (error) *error = e;
    return kInvalidHandle;
  };
  OpenFile file;
  file.path = path;
  for (const std::shared_ptr<Disk>& d : m_disks) {
    if (!d->drive.Detached() && d->drive.Config().devicePath == path) {
      file.disk = d;
      break;
    }
  }
  if (!file.disk && path.rfind("/dev/", 0) == 0) {
    if (Volume* v = FindVolumeLocked(path.substr(5), &file.disk)) file.partition = v->partition;
  }
  // A detached disk is skipped by both searches, so its path fails like one that never existed.
  if (!file.disk) return fail(ENOENT);
  // Present=0: the node exists but the device behind it does not answer.
  if (!file.disk->drive.Config().present) return fail(ENXIO);
  if (error) *error = 0;
  return NewHandleLocked(std::move(file));
}

// Unknown or already closed handles are ignored. There is no refresh here, so the disk is judged
// by the state of the last look at the file.
void SimMachine::Close(Handle handle) {
  std::lock_guard lock(m_mutex);
  auto it = m_handles.find(handle);
  if (it == m_handles.end()) return;
  if (!it->second.exclusiveVolume.empty()) {
    // The release is logged even if the disk has gone; only clearing the hold needs a living disk.
    m_log.RecordVolume(it->second.path, "RELEASE");
    if (AliveLocked(it->second.disk)) {
      for (Volume& v : it->second.disk->volumes) {
        if (v.name == it->second.exclusiveVolume) v.held = false;
      }
    }
  }
  m_handles.erase(it);
}

bool SimMachine::IsUsbBus(Handle handle) {
  std::lock_guard lock(m_mutex);
  RefreshLocked();
  OpenFile* file = LiveHandleLocked(handle);
  return file != nullptr && file->disk->drive.Config().usbBus;
}

ScsiResult SimMachine::SendScsi(Handle handle, ScsiRequest& request) {
  std::lock_guard lock(m_mutex);
  RefreshLocked();
  auto it = m_handles.find(handle);
  if (it == m_handles.end()) {
    ScsiResult result;
    result.requestFailed = true;
    result.error = EBADF;
    return result;
  }
  // Logging comes before the check for a living disk, so commands sent to an unplugged drive
  // appear in the log too, while those on unknown handles do not. The length is capped at the size
  // of the cdb array so the log cannot read past it.
  m_log.Record(it->second.path, request.cdb, std::min<size_t>(request.cdbLength, sizeof request.cdb),
               request.dataLength);
  if (!AliveLocked(it->second.disk)) {
    // The disk was unplugged while the handle stayed open.
    ScsiResult result;
    result.requestFailed = true;
    result.error = ENODEV;
    return result;
  }
  // The drive runs the command with the mutex held, so calls from other threads wait until it
  // returns.
  return it->second.disk->drive.Execute(request);
}

bool SimMachine::GetMediaType(Handle handle, uint32_t* mediaType) {
  std::lock_guard lock(m_mutex);
  RefreshLocked();
  OpenFile* file = LiveHandleLocked(handle);
  if (file == nullptr || mediaType == nullptr) return false;
  *mediaType = file->disk->drive.Config().removable ? kMediaRemovable : kMediaFixed;
  return true;
}

bool SimMachine::GetDeviceNumber(Handle handle, STORAGE_DEVICE_NUMBER* number) {
  std::lock_guard lock(m_mutex);
  RefreshLocked();
  OpenFile* file = LiveHandleLocked(handle);
  if (file == nullptr || number == nullptr) return false;
  *number = file->disk->number;
  // The stored number describes the whole disk; the partition comes from the handle and was fixed
  // when it was opened.
  number->PartitionNumber = file->partition;
  return true;
}

bool SimMachine::GetRemovableMedia(Handle handle, bool* removable) {
  std::lock_guard lock(m_mutex);
  RefreshLocked();
  OpenFile* file = LiveHandleLocked(handle);
  if (file == nullptr || removable == nullptr) return false;
  *removable = file->disk->drive.Config().removable;
  return true;
}

std::vector<UsbDiskRecord> SimMachine::ListUsbDisks(size_t maxDisks) {
  std::lock_guard lock(m_mutex);
  RefreshLocked();
  std::vector<UsbDiskRecord> disks;
  for (const std::shared_ptr<Disk>& d : m_disks) {
    if (disks.size() >= maxDisks) break;
    const SimDiskConfig& c = d->drive.Config();
    if (d->drive.Detached() || !c.usbBus) continue;
    disks.push_back(UsbDiskRecord{c.vid, c.pid, c.friendlyName, c.devicePath});
  }
  return disks;
}

// Accepts the path of the disk or of one of its volumes: "/dev/sdb1" yields the facts of /dev/sdb.
// On failure the output is left untouched.
bool SimMachine::DescribeDisk(const std::string& devicePath, DiskFacts* facts) {
  std::lock_guard lock(m_mutex);
  RefreshLocked();
  for (const std::shared_ptr<Disk>& d : m_disks) {
    const SimDiskConfig& c = d->drive.Config();
    bool ofDisk = c.devicePath == devicePath;
    for (const Volume& v : d->volumes) ofDisk = ofDisk || "/dev/" + v.name == devicePath;
    if (!ofDisk || d->drive.Detached() || facts == nullptr) continue;
    DiskFacts f;
    f.devicePath = c.devicePath;
    f.devNumber = std::to_string(d->number.DeviceType) + ":" + std::to_string(d->number.DeviceNumber);
    // A simulated disk is new each time its section changes, as a re-plugged one would be.
    f.diskseq = d->diskSeq;
    f.usb = c.usbBus;
    f.vid = c.usbBus ? c.vid : 0;
    f.pid = c.usbBus ? c.pid : 0;
    f.driver = c.usbBus ? "usb-storage" : "";
    f.friendlyName = c.friendlyName;
    f.removable = c.removable;
    // Whole kilobytes, rounded down: 122880 bytes give "120", and anything under 1024 gives "0".
    f.queue["max_hw_sectors_kb"] = std::to_string(c.maxTransferBytes / 1024);
    *facts = std::move(f);
    return true;
  }
  return false;
}

std::vector<VolumeRecord> SimMachine::ListVolumes() {
  std::lock_guard lock(m_mutex);
  RefreshLocked();
  std::vector<VolumeRecord> volumes;
  for (const std::shared_ptr<Disk>& d : m_disks) {
    if (d->drive.Detached()) continue;
    for (const Volume& v : d->volumes) {
      STORAGE_DEVICE_NUMBER number = d->number;
      number.PartitionNumber = v.partition;
      volumes.push_back(VolumeRecord{v.name, number});
    }
  }
  // Plain string order, which puts sdb10 before sdb2.
  std::sort(volumes.begin(), volumes.end(),
            [](const VolumeRecord& a, const VolumeRecord& b) { return a.name < b.name; });
  return volumes;
}

// Returns whether the volume is free of mounts afterwards, so an unknown or unmounted one succeeds
// without a log entry. The file itself is not changed, and the volume stays unmounted until the
// file's mount state for it changes.
bool SimMachine::Unmount(const std::string& name) {
  std::lock_guard lock(m_mutex);
  RefreshLocked();
  Volume* v = FindVolumeLocked(name, nullptr);
  if (v == nullptr || !v->mounted) return true;  // nothing mounted is left
  if (v->busy) return false;                     // EBUSY: a file on it is open
  v->mounted = false;
  m_log.RecordVolume("/dev/" + name, "UNMOUNT");
  return true;
}

// Tells two failures apart through gone: true when the volume is missing or its device does not
// answer, false when it is still mounted or held. On success gone is false as well.
Handle SimMachine::OpenExclusive(const std::string& name, bool* gone) {
  std::lock_guard lock(m_mutex);
  RefreshLocked();
  std::shared_ptr<Disk> disk;
  Volume* v = FindVolumeLocked(name, &disk);
  bool cannotOpen = v == nullptr || !disk->drive.Config().present;
  if (gone) *gone = cannotOpen;
  if (cannotOpen) return kInvalidHandle;
  if (v->mounted || v->held) return kInvalidHandle;  // EBUSY
  v->held = true;
  m_log.RecordVolume("/dev/" + name, "HOLD");
  OpenFile file;
  file.disk = disk;
  file.path = "/dev/" + name;
  file.partition = v->partition;
  // This name is what makes Close log the release and clear the hold.
  file.exclusiveVolume = name;
  return NewHandleLocked(std::move(file));
}

// Records the name without checking that such a volume exists. The separate list is not touched by
// ClearCommandLog.
void SimMachine::NotifyChange(const std::string& name) {
  std::lock_guard lock(m_mutex);
  m_notifications.push_back(name);
  m_log.RecordVolume("/dev/" + name, "CHANGE");
}

std::vector<std::string> SimMachine::VolumeLog() const {
  std::lock_guard lock(m_mutex);
  return m_log.VolumeEntries();
}

// Matches on type and device number only, so the number of a partition finds its whole disk.
// Volumes come in file order, unsorted, and with their holders, which ListVolumes leaves out.
std::vector<VolumeRecord> SimMachine::VolumesOfDisk(const STORAGE_DEVICE_NUMBER& disk) {
  std::lock_guard lock(m_mutex);
  RefreshLocked();
  std::vector<VolumeRecord> volumes;
  for (const std::shared_ptr<Disk>& d : m_disks) {
    if (d->drive.Detached() || d->number.DeviceType != disk.DeviceType || d->number.DeviceNumber != disk.DeviceNumber)
      continue;
    // A name equal to the disk's stands for a filesystem (signature) on the whole disk.
    for (const Volume& v : d->volumes) {
      STORAGE_DEVICE_NUMBER number = d->number;
      number.PartitionNumber = v.partition;
      volumes.push_back(VolumeRecord{v.name, number, v.holders});
    }
  }
  return volumes;
}

bool SimMachine::GetDiskSeq(Handle handle, uint64_t* diskSeq) {
  std::lock_guard lock(m_mutex);
  RefreshLocked();
  OpenFile* file = LiveHandleLocked(handle);
  if (file == nullptr || diskSeq == nullptr) return false;
  *diskSeq = file->disk->diskSeq;
  return true;
}

int SimMachine::AcLineStatus() {
  std::lock_guard lock(m_mutex);
  RefreshLocked();
  return m_acLineStatus;
}

std::vector<SimCommandRecord> SimMachine::CommandLog() const {
  std::lock_guard lock(m_mutex);
  return m_log.Entries();
}

void SimMachine::ClearCommandLog() {
  std::lock_guard lock(m_mutex);
  m_log.Clear();
}

std::vector<std::string> SimMachine::ChangeNotifications() const {
  std::lock_guard lock(m_mutex);
  return m_notifications;
}

// The key omits the partition, so marking 8:16 through any partition marks the same disk. Marks do
// not nest: one call with false undoes several with true.
void SimMachine::MarkUnderUpdate(const STORAGE_DEVICE_NUMBER& disk, bool underUpdate) {
  const std::string key = std::to_string(disk.DeviceType) + ":" + std::to_string(disk.DeviceNumber);
  std::lock_guard lock(m_mutex);
  if (underUpdate) {
    m_marked.insert(key);
  } else {
    m_marked.erase(key);
  }
}

std::set<std::string> SimMachine::MarkedDisks() const {
  std::lock_guard lock(m_mutex);
  return m_marked;
}

bool SimMachine::IsMounted(const std::string& volume) {
  std::lock_guard lock(m_mutex);
  RefreshLocked();
  Volume* v = FindVolumeLocked(volume, nullptr);
  return v != nullptr && v->mounted;
}

bool SimMachine::IsHeldExclusively(const std::string& volume) {
  std::lock_guard lock(m_mutex);
  RefreshLocked();
  Volume* v = FindVolumeLocked(volume, nullptr);
  return v != nullptr && v->held;
}

// nullopt means there is no attached drive at the path, which differs from a drive that reports an
// empty revision.
std::optional<std::string> SimMachine::DriveRevision(const std::string& devicePath) {
  std::lock_guard lock(m_mutex);
  RefreshLocked();
  for (const std::shared_ptr<Disk>& d : m_disks) {
    if (!d->drive.Detached() && d->drive.Config().devicePath == devicePath) return d->drive.Revision();
  }
  return std::nullopt;
}

// Handles whose disk has gone still count until they are closed.
size_t SimMachine::OpenHandleCount() const {
  std::lock_guard lock(m_mutex);
  return m_handles.size();
}

}  // namespace cobaltix
