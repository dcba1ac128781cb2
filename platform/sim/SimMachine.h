#pragma once
// The simulated machine behind every simulated platform service: its disks, their volumes,
// open handles, the power supply and the command log, all taken from the simulation file,
// which is consulted again on every call so that changes to it act at once. One mutex
// guards everything: an update worker sends commands while the user-interface thread polls.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/IDeviceDatabase.h"
#include "platform/IDeviceIo.h"
#include "platform/IVolumes.h"
#include "platform/sim/SimCommandLog.h"
#include "platform/sim/SimDrive.h"
#include "platform/sim/SimulationFile.h"

namespace cobaltix {

class SimMachine {
 public:
  // logFile may be empty (no log file; the in-memory log is always kept).
  SimMachine(std::string simulationFile, std::string logFile);
  ~SimMachine() = default;
  SimMachine(const SimMachine&) = delete;
  SimMachine& operator=(const SimMachine&) = delete;

  // Devices: disk paths (/dev/sdb) and volume paths (/dev/sdb1).
  Handle Open(const std::string& path, int* error);
  // Closes device and volume handles alike.
  void Close(Handle handle);
  bool IsUsbBus(Handle handle);
  ScsiResult SendScsi(Handle handle, ScsiRequest& request);
  bool GetMediaType(Handle handle, uint32_t* mediaType);
  bool GetDeviceNumber(Handle handle, STORAGE_DEVICE_NUMBER* number);
  bool GetRemovableMedia(Handle handle, bool* removable);

  std::vector<UsbDiskRecord> ListUsbDisks(size_t maxDisks);
  // What sysfs would tell about the disk at devicePath (or its partition's disk).
  bool DescribeDisk(const std::string& devicePath, DiskFacts* facts);

  std::vector<VolumeRecord> ListVolumes();
  std::vector<VolumeRecord> VolumesOfDisk(const STORAGE_DEVICE_NUMBER& disk);
  // The disk's sequence number (DiskSeq, else N + 1): a new one for every new drive.
  bool GetDiskSeq(Handle handle, uint64_t* diskSeq);
  bool Unmount(const std::string& name);
  Handle OpenExclusive(const std::string& name, bool* gone);
  void NotifyChange(const std::string& name);
  // Nothing on a simulated machine probes its disks: the mark is only kept for tests to see.
  void MarkUnderUpdate(const STORAGE_DEVICE_NUMBER& disk, bool underUpdate);

  int AcLineStatus();

  // What tests look at.
  std::vector<SimCommandRecord> CommandLog() const;
  void ClearCommandLog();
  std::vector<std::string> ChangeNotifications() const;
  // The disks marked as under update now, as "major:minor".
  std::set<std::string> MarkedDisks() const;
  // "/dev/sdb1\tUNMOUNT", "...\tHOLD", "...\tRELEASE", "...\tCHANGE", in order.
  std::vector<std::string> VolumeLog() const;
  bool IsMounted(const std::string& volume);
  bool IsHeldExclusively(const std::string& volume);
  // The revision the drive at devicePath reports now; nullopt when there is no such drive.
  std::optional<std::string> DriveRevision(const std::string& devicePath);
  size_t OpenHandleCount() const;

 private:
  struct Volume {
    std::string name;
    uint32_t partition = 0;
    bool mounted = false;
    bool busy = false;
    bool held = false;
    std::vector<std::string> holders;
  };
  struct Disk {
    explicit Disk(const SimDiskConfig& config);
    // Takes over the volumes, mounts and holders of a changed section of the same drive:
    // what changed in the file since the last look changes here; the rest keeps its state.
    void ApplyVolumes(const SimDiskConfig& config);
    SimDrive drive;
    STORAGE_DEVICE_NUMBER number{};
    uint64_t diskSeq = 0;
    SimDiskConfig volumeConfig;  // the section whose volumes were applied last
    std::vector<Volume> volumes;
  };
  struct OpenFile {
    std::shared_ptr<Disk> disk;
    std::string path;
    uint32_t partition = 0;
    std::string exclusiveVolume;  // set for a handle from OpenExclusive
  };

  void RefreshLocked();
  bool AliveLocked(const std::shared_ptr<Disk>& disk) const;
  // The open file of a handle whose disk is still attached, or null.
  OpenFile* LiveHandleLocked(Handle handle);
  // The volume and its disk, among attached disks.
  Volume* FindVolumeLocked(const std::string& name, std::shared_ptr<Disk>* disk);
  Handle NewHandleLocked(OpenFile file);

  mutable std::mutex m_mutex;
  SimulationFile m_file;
  SimCommandLog m_log;
  std::vector<std::shared_ptr<Disk>> m_disks;  // walk order
  int m_acLineStatus = 255;
  std::map<Handle, OpenFile> m_handles;
  Handle m_nextHandle = 100;
  std::vector<std::string> m_notifications;
  std::set<std::string> m_marked;
};

}  // namespace cobaltix
