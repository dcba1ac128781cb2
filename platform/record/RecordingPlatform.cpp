/*
 * Puts recorders around another platform's services. Calls go to the wrapped service first, and
 * what it answered is then written as a line to the one recording file they all share, so the
 * caller gets the same result as without a recorder. The platform's constructor builds the
 * recorders and then writes the header. WrapForRecordingFromEnvironment decides whether any of
 * this happens, and otherwise hands the given platform back unwrapped.
 */
#include "platform/record/RecordingPlatform.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "BuildInfo.h"
#include "platform/record/RecordFormat.h"

namespace cobaltix {

namespace {

// As many disks as anyone plugs in; the engine asks for fewer.
constexpr size_t kHeaderDiskLimit = 64;

json::Value Kind(const char* kind) { return json::Value{{"t", kind}}; }

// The keys are the ones DisksFrom reads on the replay side, so a renamed key has to change in both
// places, and recordings already made would no longer be read fully.
json::Value DiskList(const std::vector<UsbDiskRecord>& disks) {
  json::Value list = json::Value::array();
  for (const UsbDiskRecord& d : disks) {
    list.push_back(
        json::Value{{"devicePath", d.devicePath}, {"vid", d.vid}, {"pid", d.pid}, {"friendlyName", d.friendlyName}});
  }
  return list;
}

json::Value VolumeList(const std::vector<VolumeRecord>& volumes) {
  json::Value list = json::Value::array();
  for (const VolumeRecord& v : volumes) {
    list.push_back(json::Value{{"name", v.name},
                               {"major", v.number.DeviceType},
                               {"minor", v.number.DeviceNumber},
                               {"partition", v.number.PartitionNumber}});
    // The key is written only when there are holders, so most of the line stays short; VolumesFrom
    // adds holders only from the entries it finds.
    if (!v.holders.empty()) list.back()["holders"] = v.holders;
  }
  return list;
}

// gmtime_r fills the local struct instead of a shared one, so concurrent calls do not disturb each
// other. With a four-digit year the text is 20 characters plus the terminator, which fits the 32
// bytes.
std::string UtcNow() {
  char text[32] = {};
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Keeps references only: the inner database and the file belong to RecordingPlatform and must
// outlive this object.
class RecordingDatabase : public IDeviceDatabase {
 public:
  RecordingDatabase(IDeviceDatabase& inner, RecordingFile& file) : m_inner(inner), m_file(file) {}
  std::vector<UsbDiskRecord> ListUsbDisks(size_t maxDisks) override {
    std::vector<UsbDiskRecord> disks = m_inner.ListUsbDisks(maxDisks);
    json::Value line = Kind(record::kDisks);
    line["list"] = DiskList(disks);
    m_file.WriteLine(line);
    return disks;
  }
  // Writes no line, because a replay does not match this question in order: it answers from the
  // facts in the header and in the drive lines.
  bool DescribeDisk(const std::string& devicePath, DiskFacts* facts) override {
    return m_inner.DescribeDisk(devicePath, facts);
  }
  LibraryResult Availability() const override { return m_inner.Availability(); }

 private:
  IDeviceDatabase& m_inner;
  RecordingFile& m_file;
};

class RecordingVolumes : public IVolumes {
 public:
  RecordingVolumes(IVolumes& inner, RecordingFile& file) : m_inner(inner), m_file(file) {}
  std::vector<VolumeRecord> ListVolumes() override {
    std::vector<VolumeRecord> volumes = m_inner.ListVolumes();
    json::Value line = Kind(record::kVolumes);
    line["list"] = VolumeList(volumes);
    m_file.WriteLine(line);
    return volumes;
  }
  // The lock asks for one disk's volumes, which the layer below answers with more than the
  // general list holds (holders, a whole disk found by its signature): pass the question on,
  // so that a recorded run locks exactly as a plain one, and record the answer.
  std::vector<VolumeRecord> VolumesOfDisk(const STORAGE_DEVICE_NUMBER& disk) override {
    std::vector<VolumeRecord> volumes = m_inner.VolumesOfDisk(disk);
    // The line has the same kind as one from ListVolumes and does not name the disk asked about,
    // so a replay tells the two apart by their order alone.
    json::Value line = Kind(record::kVolumes);
    line["list"] = VolumeList(volumes);
    m_file.WriteLine(line);
    return volumes;
  }
  bool Unmount(const std::string& name) override {
    const bool ok = m_inner.Unmount(name);
    m_file.WriteLine(json::Value{{"t", record::kUnmount}, {"name", name}, {"ok", ok}});
    return ok;
  }
  Handle OpenExclusive(const std::string& name, bool* gone) override {
    // A local flag takes the answer, so that "gone" is recorded even when the caller passes null.
    bool isGone = false;
    const Handle handle = m_inner.OpenExclusive(name, &isGone);
    if (gone != nullptr) *gone = isGone;
    m_file.WriteLine(
        json::Value{{"t", record::kExclusive}, {"name", name}, {"ok", handle != kInvalidHandle}, {"gone", isGone}});
    // Failed attempts get a line above but no entry here, so closing an invalid handle later
    // produces no release line.
    if (handle != kInvalidHandle) {
      std::lock_guard lock(m_mutex);
      m_held[handle] = name;
    }
    return handle;
  }
  // The release line needs the volume's name, which the handle alone does not give, so it is
  // looked up in m_held. A handle not found there is still closed in the inner service, but leaves
  // no line. Erasing the entry keeps one hold from being released twice in the recording, and the
  // lock is dropped before the file is written.
  void Close(Handle handle) override {
    m_inner.Close(handle);
    std::string name;
    {
      std::lock_guard lock(m_mutex);
      auto it = m_held.find(handle);
      if (it == m_held.end()) return;
      name = std::move(it->second);
      m_held.erase(it);
    }
    m_file.WriteLine(json::Value{{"t", record::kRelease}, {"name", name}});
  }
  void NotifyChange(const std::string& name) override {
    m_inner.NotifyChange(name);
    m_file.WriteLine(json::Value{{"t", record::kChange}, {"name", name}});
  }
  // Passed on, so that a recorded run keeps the probes off the drive too; not recorded: it
  // asks nothing of the drive and answers nothing.
  void MarkUnderUpdate(const STORAGE_DEVICE_NUMBER& disk, bool underUpdate) override {
    m_inner.MarkUnderUpdate(disk, underUpdate);
  }

 private:
  IVolumes& m_inner;
  RecordingFile& m_file;
  std::mutex m_mutex;
  std::map<Handle, std::string> m_held;  // held volumes by handle, to name each release
};

class RecordingPower : public IPower {
 public:
  RecordingPower(IPower& inner, RecordingFile& file) : m_inner(inner), m_file(file) {}
  int AcLineStatus() override {
    const int status = m_inner.AcLineStatus();
    // The status is stored as the plain number received, which ReplayPower hands back unchanged.
    m_file.WriteLine(json::Value{{"t", record::kPower}, {"ac", status}});
    return status;
  }

 private:
  IPower& m_inner;
  RecordingFile& m_file;
};

}  // namespace

// Members are initialised in the order the class declares them: m_inner and m_file come first
// because the later initialisers dereference both. Destruction runs the other way round, so the
// recorders go before the services and the file they refer to. The header is written last, since
// it needs m_io.
RecordingPlatform::RecordingPlatform(std::unique_ptr<Platform> inner, std::unique_ptr<RecordingFile> file,
                                     bool keepSerial)
    : m_inner(std::move(inner)),
      m_file(std::move(file)),
      m_io(m_inner->Io(), m_inner->Database(), *m_file, keepSerial),
      m_database(std::make_unique<RecordingDatabase>(m_inner->Database(), *m_file)),
      m_volumes(std::make_unique<RecordingVolumes>(m_inner->Volumes(), *m_file)),
      m_power(std::make_unique<RecordingPower>(m_inner->Power(), *m_file)) {
  WriteHeader(keepSerial);
}

RecordingPlatform::~RecordingPlatform() = default;

void RecordingPlatform::WriteHeader(bool keepSerial) {
  // Straight from the inner services: looking costs the recording no lines of its own.
  json::Value drives = json::Value::array();
  for (const UsbDiskRecord& disk : m_inner->Database().ListUsbDisks(kHeaderDiskLimit)) {
    DiskFacts facts;
    // A disk that cannot be described still enters the header with its path and the USB flag:
    // ReplayDatabase lists only header drives marked as USB and finds facts by path.
    if (!m_inner->Database().DescribeDisk(disk.devicePath, &facts)) {
      facts.devicePath = disk.devicePath;
      facts.usb = true;
    }
    // What the database lists is what the engine sees; sysfs may spell it differently.
    facts.vid = disk.vid;
    facts.pid = disk.pid;
    facts.friendlyName = disk.friendlyName;
    m_io.MarkDescribed(facts.devicePath);
    drives.push_back(record::FactsToJson(facts));
  }
  // A replay reads "format" to decide whether releases and changes are matched, and uses "drives"
  // and "volumes" as its answers when the run itself recorded no such lists.
  m_file->WriteLine(json::Value{{"t", record::kHeader},
                                {"format", record::kFormatVersion},
                                {"program", "cobaltix"},
                                {"version", COBALTIX_FILE_VERSION},
                                {"kernel", record::KernelRelease()},
                                {"started", UtcNow()},
                                {"simulated", m_inner->IsSimulated()},
                                {"serial", keepSerial ? "kept" : "hashed"},
                                {"drives", std::move(drives)},
                                {"volumes", VolumeList(m_inner->Volumes().ListVolumes())}});
}

// Takes ownership and returns a platform on every path. An unset variable and an empty one both
// mean no recording.
std::unique_ptr<Platform> WrapForRecordingFromEnvironment(std::unique_ptr<Platform> platform) {
  const char* path = std::getenv(record::kRecordVariable);
  if (path == nullptr || *path == '\0') return platform;
  std::unique_ptr<RecordingFile> file;
  const RecordResult created = RecordingFile::Create(path, file);
  if (created.Failed()) {
    std::fprintf(stderr, "cobaltix: %s; running without a recording\n", created.detail().c_str());
    return platform;
  }
  const char* keep = std::getenv(record::kRecordSerialVariable);
  // Only the exact text "1" keeps serials; "0", "true", "11" or an unset variable all select the
  // hashed form.
  const bool keepSerial = keep != nullptr && std::string(keep) == "1";
  return std::make_unique<RecordingPlatform>(std::move(platform), std::move(file), keepSerial);
}

}  // namespace cobaltix
