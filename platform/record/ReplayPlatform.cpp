/*
 * Assembles a platform that answers from a loaded recording instead of real devices. Questions
 * that were recorded as steps go through the one ReplayDeviceIo, so lists, volume steps and power
 * queries are matched in the same order as the device exchanges. Where the recording has no lines
 * of a kind, the header or a fixed answer is used instead. When the platform is destroyed it
 * reports recorded steps that were not taken.
 */
#include "platform/record/ReplayPlatform.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/IPower.h"
#include "platform/record/RecordFormat.h"

namespace cobaltix {

namespace {

std::vector<UsbDiskRecord> DisksFrom(const json::Value& list) {
  std::vector<UsbDiskRecord> disks;
  for (const json::Value& d : json::AsItems(list)) {
    disks.push_back(UsbDiskRecord{static_cast<uint16_t>(json::Number(d, "vid")),
                                  static_cast<uint16_t>(json::Number(d, "pid")), json::String(d, "friendlyName"),
                                  json::String(d, "devicePath")});
  }
  return disks;
}

std::vector<VolumeRecord> VolumesFrom(const json::Value& list) {
  std::vector<VolumeRecord> volumes;
  for (const json::Value& v : json::AsItems(list)) {
    VolumeRecord& volume = volumes.emplace_back(
        VolumeRecord{json::String(v, "name"),
                     {static_cast<uint32_t>(json::Number(v, "major")), static_cast<uint32_t>(json::Number(v, "minor")),
                      static_cast<uint32_t>(json::Number(v, "partition"))}});
    for (const json::Value& holder : json::AsItems(json::Member(v, "holders"))) {
      // Entries of another type are skipped, so a hand-edited list does not stop the load of the
      // volume.
      if (holder.is_string()) volume.holders.push_back(holder.get<std::string>());
    }
  }
  return volumes;
}

// The disk itself or one of its partitions (/dev/sdb1, /dev/nvme0n1p1).
bool OfDisk(const std::string& path, const std::string& disk) {
  // An empty disk path is refused first, because it would be a prefix of every path. For the disk
  // /dev/sdb, /dev/sdb1 leaves "1" and matches, while /dev/sdba leaves "a" and does not;
  // /dev/nvme0n1p1 against /dev/nvme0n1 leaves "p1", which loses its "p" and matches. A "p" with
  // no digits after it does not.
  if (disk.empty() || path.compare(0, disk.size(), disk) != 0) return false;
  std::string rest = path.substr(disk.size());
  if (rest.empty()) return true;
  if (rest[0] == 'p') rest.erase(0, 1);
  return !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Lists come in recorded order, each matched as a step; without recorded lists, the
// header's drives stand in.
class ReplayDatabase : public IDeviceDatabase {
 public:
  ReplayDatabase(const Recording& recording, ReplayDeviceIo& steps) : m_steps(steps) {
    for (const json::Value& drive : json::Items(recording.Header(), "drives")) {
      DiskFacts facts = record::FactsFromJson(drive);
      // Has to come before the move on the next line, which empties the strings in facts.
      if (facts.usb) m_headerDisks.push_back(UsbDiskRecord{facts.vid, facts.pid, facts.friendlyName, facts.devicePath});
      m_facts.push_back(std::move(facts));
    }
    for (const RecordedLine& line : recording.Lines()) {
      if (line.Kind() == record::kDrive) m_facts.push_back(record::FactsFromJson(json::Member(line.value, "facts")));
    }
  }
  std::vector<UsbDiskRecord> ListUsbDisks(size_t maxDisks) override {
    std::vector<UsbDiskRecord> disks = m_headerDisks;
    if (m_steps.Holds(record::kDisks)) {
      const json::Value* answer = m_steps.TakeStep(record::kDisks, {});
      // Once lists are recorded, a mismatch gives an empty list; falling back to the header would
      // hide it from the engine.
      disks = answer != nullptr ? DisksFrom(json::Member(*answer, "list")) : std::vector<UsbDiskRecord>();
    }
    // The limit is applied after the step is taken: three recorded disks with maxDisks 2 give the
    // first two.
    if (disks.size() > maxDisks) disks.resize(maxDisks);
    return disks;
  }
  // Takes no step, so it may be asked at any time and any number of times. A partition's path is
  // accepted too, and the facts then returned are those of the whole disk. With null facts it only
  // tells whether the disk is known.
  bool DescribeDisk(const std::string& devicePath, DiskFacts* facts) override {
    for (const DiskFacts& f : m_facts) {
      if (!OfDisk(devicePath, f.devicePath)) continue;
      if (facts != nullptr) *facts = f;
      return true;
    }
    return false;
  }

 private:
  ReplayDeviceIo& m_steps;
  std::vector<DiskFacts> m_facts;
  std::vector<UsbDiskRecord> m_headerDisks;
};

// Every unmount, hold, release and change is matched in order with the drive's exchanges, so
// an engine that locked late, or not at all, or gave back less than it took, is a mismatch.
class ReplayVolumes : public IVolumes {
 public:
  // m_headerList refers into the recording's header, so the recording must outlive this object.
  ReplayVolumes(const Recording& recording, ReplayDeviceIo& steps)
      : m_steps(steps), m_headerList(json::Member(recording.Header(), "volumes")) {}
  std::vector<VolumeRecord> ListVolumes() override {
    // The header's list stands in when the run itself never asked.
    if (!m_steps.Holds(record::kVolumes)) return VolumesFrom(m_headerList);
    const json::Value* answer = m_steps.TakeStep(record::kVolumes, {});
    return answer != nullptr ? VolumesFrom(json::Member(*answer, "list")) : std::vector<VolumeRecord>();
  }
  bool Unmount(const std::string& name) override {
    const json::Value* answer = m_steps.TakeStep(record::kUnmount, name);
    // A mismatch looks to the engine like an unmount that failed.
    return answer != nullptr && json::Flag(*answer, "ok");
  }
  Handle OpenExclusive(const std::string& name, bool* gone) override {
    const json::Value* answer = m_steps.TakeStep(record::kExclusive, name);
    if (gone != nullptr) *gone = answer != nullptr && json::Flag(*answer, "gone");
    // A hold that failed gets no entry in m_held, so closing it takes no release step, just as
    // RecordingVolumes writes no release line for it.
    if (answer == nullptr || !json::Flag(*answer, "ok")) return kInvalidHandle;
    std::lock_guard lock(m_mutex);
    const Handle handle = m_nextHandle++;
    m_held[handle] = name;
    return handle;
  }
  // Turns the handle back into a name, since release steps are matched by name. The lock ends
  // before TakeStep, which takes the lock of ReplayDeviceIo, so the two are not held together. An
  // unknown handle or a second Close takes no step.
  void Close(Handle handle) override {
    std::string name;
    {
      std::lock_guard lock(m_mutex);
      auto it = m_held.find(handle);
      if (it == m_held.end()) return;
      name = std::move(it->second);
      m_held.erase(it);
    }
    if (m_steps.Holds(record::kRelease)) m_steps.TakeStep(record::kRelease, name);
  }
  void NotifyChange(const std::string& name) override {
    if (m_steps.Holds(record::kChange)) m_steps.TakeStep(record::kChange, name);
  }
  // The recorder writes no line for this call, so there is nothing to match.
  void MarkUnderUpdate(const STORAGE_DEVICE_NUMBER&, bool) override {}

 private:
  ReplayDeviceIo& m_steps;
  const json::Value& m_headerList;
  std::mutex m_mutex;
  std::map<Handle, std::string> m_held;
  Handle m_nextHandle = 5000;
};

class ReplayPower : public IPower {
 public:
  explicit ReplayPower(ReplayDeviceIo& steps) : m_steps(steps) {}
  int AcLineStatus() override {
    if (!m_steps.Holds(record::kPower)) return kAcUnknown;
    const json::Value* answer = m_steps.TakeStep(record::kPower, {});
    // After a mismatch, or when the line has no "ac" value, the answer is kAcUnknown, the same as
    // for a recording without power lines.
    return answer != nullptr ? static_cast<int>(json::Number(*answer, "ac", kAcUnknown)) : kAcUnknown;
  }

 private:
  ReplayDeviceIo& m_steps;
};

// A replay does not wait: the recorded drive has long answered.
class ReplayClock : public IClock {
 public:
  void SleepMs(uint32_t) override {}
};

}  // namespace

// The parameter is moved from at once, so the services are given the members m_recording and m_io,
// which they keep by reference.
ReplayPlatform::ReplayPlatform(Recording recording, std::FILE* reportTo)
    : m_recording(std::move(recording)),
      m_reportTo(reportTo),
      m_io(m_recording, reportTo),
      m_database(std::make_unique<ReplayDatabase>(m_recording, m_io)),
      m_volumes(std::make_unique<ReplayVolumes>(m_recording, m_io)),
      m_power(std::make_unique<ReplayPower>(m_io)),
      m_clock(std::make_unique<ReplayClock>()) {}

ReplayPlatform::~ReplayPlatform() {
  const size_t remaining = m_io.Remaining();
  // A mismatch was already reported and naturally leaves steps behind, so only a run without one
  // is told of them. If 7 of 10 matched steps were taken, the message says 3.
  if (m_reportTo != nullptr && remaining > 0 && m_io.Mismatch().empty()) {
    std::fprintf(m_reportTo, "cobaltix: %s: the run ended with %zu recorded steps of %s not taken\n",
                 record::kMismatchPrefix, remaining, m_recording.Name().c_str());
  }
}

// Success with a null replay means that none was asked for, so the caller has to check both. A
// recording that cannot be loaded is returned as a failure, with replay left null by the reset.
RecordResult CreateReplayPlatformFromEnvironment(std::unique_ptr<Platform>& replay) {
  replay.reset();
  const char* path = std::getenv(record::kReplayVariable);
  if (path == nullptr || *path == '\0') return status::kSuccess;
  Recording recording;
  const RecordResult loaded = Recording::Load(path, recording);
  if (loaded.Failed()) return loaded;
  replay = std::make_unique<ReplayPlatform>(std::move(recording), stderr);
  return status::kSuccess;
}

}  // namespace cobaltix
