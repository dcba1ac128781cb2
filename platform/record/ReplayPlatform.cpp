#include "platform/record/ReplayPlatform.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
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
    volumes.push_back(
        VolumeRecord{json::String(v, "name"),
                     {static_cast<uint32_t>(json::Number(v, "major")), static_cast<uint32_t>(json::Number(v, "minor")),
                      static_cast<uint32_t>(json::Number(v, "partition"))}});
  }
  return volumes;
}

// Answers of one kind in recorded order; past the last, the last again (a program that
// asks once more than the recorded one did sees the same world).
class Sequence {
 public:
  void Add(const json::Value* value) { m_values.push_back(value); }
  const json::Value* Next() {
    std::lock_guard lock(m_mutex);
    if (m_values.empty()) return nullptr;
    const json::Value* value = m_values[std::min(m_next, m_values.size() - 1)];
    ++m_next;
    return value;
  }

 private:
  std::mutex m_mutex;
  std::vector<const json::Value*> m_values;
  size_t m_next = 0;
};

// The disk itself or one of its partitions (/dev/sdb1, /dev/nvme0n1p1).
bool OfDisk(const std::string& path, const std::string& disk) {
  if (disk.empty() || path.compare(0, disk.size(), disk) != 0) return false;
  std::string rest = path.substr(disk.size());
  if (rest.empty()) return true;
  if (rest[0] == 'p') rest.erase(0, 1);
  return !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

class ReplayDatabase : public IDeviceDatabase {
 public:
  explicit ReplayDatabase(const Recording& recording) {
    for (const json::Value& drive : json::Items(recording.Header(), "drives")) {
      DiskFacts facts = record::FactsFromJson(drive);
      if (facts.usb) m_headerDisks.push_back(UsbDiskRecord{facts.vid, facts.pid, facts.friendlyName, facts.devicePath});
      m_facts.push_back(std::move(facts));
    }
    for (const RecordedLine& line : recording.Lines()) {
      if (line.Kind() == record::kDisks) m_lists.Add(&json::Member(line.value, "list"));
      if (line.Kind() == record::kDrive) m_facts.push_back(record::FactsFromJson(json::Member(line.value, "facts")));
    }
  }
  std::vector<UsbDiskRecord> ListUsbDisks(size_t maxDisks) override {
    const json::Value* list = m_lists.Next();
    std::vector<UsbDiskRecord> disks = list != nullptr ? DisksFrom(*list) : m_headerDisks;
    if (disks.size() > maxDisks) disks.resize(maxDisks);
    return disks;
  }
  bool DescribeDisk(const std::string& devicePath, DiskFacts* facts) override {
    for (const DiskFacts& f : m_facts) {
      if (!OfDisk(devicePath, f.devicePath)) continue;
      if (facts != nullptr) *facts = f;
      return true;
    }
    return false;
  }

 private:
  std::vector<DiskFacts> m_facts;
  std::vector<UsbDiskRecord> m_headerDisks;
  Sequence m_lists;
};

class ReplayVolumes : public IVolumes {
 public:
  explicit ReplayVolumes(const Recording& recording) {
    bool listed = false;
    for (const RecordedLine& line : recording.Lines()) {
      if (line.Kind() == record::kVolumes) {
        m_lists.Add(&json::Member(line.value, "list"));
        listed = true;
      }
      if (line.Kind() == record::kUnmount) m_unmounts[json::String(line.value, "name")].push_back(&line.value);
      if (line.Kind() == record::kExclusive) m_exclusive[json::String(line.value, "name")].push_back(&line.value);
    }
    // The header's list stands in when the run itself never asked.
    if (!listed) m_lists.Add(&json::Member(recording.Header(), "volumes"));
  }
  std::vector<VolumeRecord> ListVolumes() override {
    const json::Value* list = m_lists.Next();
    return list != nullptr ? VolumesFrom(*list) : std::vector<VolumeRecord>();
  }
  bool Unmount(const std::string& name) override {
    const json::Value* answer = Take(m_unmounts, name);
    return answer == nullptr || json::Flag(*answer, "ok");
  }
  Handle OpenExclusive(const std::string& name, bool* gone) override {
    const json::Value* answer = Take(m_exclusive, name);
    const bool ok = answer == nullptr || json::Flag(*answer, "ok");
    if (gone != nullptr) *gone = answer != nullptr && json::Flag(*answer, "gone");
    std::lock_guard lock(m_mutex);
    return ok ? m_nextHandle++ : kInvalidHandle;
  }
  void Close(Handle) override {}
  void NotifyChange(const std::string&) override {}

 private:
  using Answers = std::map<std::string, std::deque<const json::Value*>>;
  const json::Value* Take(Answers& answers, const std::string& name) {
    std::lock_guard lock(m_mutex);
    auto it = answers.find(name);
    if (it == answers.end() || it->second.empty()) return nullptr;
    const json::Value* answer = it->second.front();
    it->second.pop_front();
    return answer;
  }

  Sequence m_lists;
  std::mutex m_mutex;
  Answers m_unmounts;
  Answers m_exclusive;
  Handle m_nextHandle = 5000;
};

class ReplayPower : public IPower {
 public:
  explicit ReplayPower(const Recording& recording) {
    for (const RecordedLine& line : recording.Lines()) {
      if (line.Kind() == record::kPower) m_answers.Add(&line.value);
    }
  }
  int AcLineStatus() override {
    const json::Value* answer = m_answers.Next();
    return answer != nullptr ? static_cast<int>(json::Number(*answer, "ac", kAcUnknown)) : kAcUnknown;
  }

 private:
  Sequence m_answers;
};

// A replay does not wait: the recorded drive has long answered.
class ReplayClock : public IClock {
 public:
  void SleepMs(uint32_t) override {}
};

}  // namespace

ReplayPlatform::ReplayPlatform(Recording recording, std::FILE* reportTo)
    : m_recording(std::move(recording)),
      m_reportTo(reportTo),
      m_io(m_recording, reportTo),
      m_database(std::make_unique<ReplayDatabase>(m_recording)),
      m_volumes(std::make_unique<ReplayVolumes>(m_recording)),
      m_power(std::make_unique<ReplayPower>(m_recording)),
      m_clock(std::make_unique<ReplayClock>()) {}

ReplayPlatform::~ReplayPlatform() {
  const size_t remaining = m_io.Remaining();
  if (m_reportTo != nullptr && remaining > 0 && m_io.Mismatch().empty()) {
    std::fprintf(m_reportTo, "cobaltix: %s: the run ended with %zu recorded exchanges of %s not asked for\n",
                 record::kMismatchPrefix, remaining, m_recording.Name().c_str());
  }
}

std::unique_ptr<Platform> CreateReplayPlatformFromEnvironment() {
  const char* path = std::getenv(record::kReplayVariable);
  if (path == nullptr || *path == '\0') return nullptr;
  Recording recording;
  const RecordResult loaded = Recording::Load(path, recording);
  if (loaded.Failed()) {
    // Nothing is replayed from a recording this program cannot trust: the command ends
    // here, before any step, rather than report what a part of it would have done.
    std::fprintf(stderr, "cobaltix: %s\n", loaded.detail().c_str());
    std::fflush(stderr);
    std::exit(kExitRecordingRefused);
  }
  return std::make_unique<ReplayPlatform>(std::move(recording), stderr);
}

}  // namespace cobaltix
