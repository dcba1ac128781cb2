#include "platform/record/RecordingPlatform.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "BuildInfo.h"
#include "platform/record/RecordFormat.h"

namespace cobaltix {

namespace {

// As many disks as anyone plugs in; the engine asks for fewer.
constexpr size_t kHeaderDiskLimit = 64;

JsonValue Kind(const char* kind) { return JsonValue::Object().Set("t", JsonValue::String(kind)); }

JsonValue DiskList(const std::vector<UsbDiskRecord>& disks) {
  JsonValue list = JsonValue::Array();
  for (const UsbDiskRecord& d : disks) {
    list.Push(JsonValue::Object()
                  .Set("devicePath", JsonValue::String(d.devicePath))
                  .Set("vid", JsonValue::Number(d.vid))
                  .Set("pid", JsonValue::Number(d.pid))
                  .Set("friendlyName", JsonValue::String(d.friendlyName)));
  }
  return list;
}

JsonValue VolumeList(const std::vector<VolumeRecord>& volumes) {
  JsonValue list = JsonValue::Array();
  for (const VolumeRecord& v : volumes) {
    list.Push(JsonValue::Object()
                  .Set("name", JsonValue::String(v.name))
                  .Set("major", JsonValue::Number(v.number.DeviceType))
                  .Set("minor", JsonValue::Number(v.number.DeviceNumber))
                  .Set("partition", JsonValue::Number(v.number.PartitionNumber)));
  }
  return list;
}

std::string UtcNow() {
  char text[32] = {};
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

class RecordingDatabase : public IDeviceDatabase {
 public:
  RecordingDatabase(IDeviceDatabase& inner, RecordingFile& file) : m_inner(inner), m_file(file) {}
  std::vector<UsbDiskRecord> ListUsbDisks(size_t maxDisks) override {
    std::vector<UsbDiskRecord> disks = m_inner.ListUsbDisks(maxDisks);
    m_file.WriteLine(Kind(record::kDisks).Set("list", DiskList(disks)));
    return disks;
  }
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
    m_file.WriteLine(Kind(record::kVolumes).Set("list", VolumeList(volumes)));
    return volumes;
  }
  bool Unmount(const std::string& name) override {
    const bool ok = m_inner.Unmount(name);
    m_file.WriteLine(Kind(record::kUnmount).Set("name", JsonValue::String(name)).Set("ok", JsonValue::Bool(ok)));
    return ok;
  }
  Handle OpenExclusive(const std::string& name, bool* gone) override {
    bool isGone = false;
    const Handle handle = m_inner.OpenExclusive(name, &isGone);
    if (gone != nullptr) *gone = isGone;
    m_file.WriteLine(Kind(record::kExclusive)
                         .Set("name", JsonValue::String(name))
                         .Set("ok", JsonValue::Bool(handle != kInvalidHandle))
                         .Set("gone", JsonValue::Bool(isGone)));
    return handle;
  }
  void Close(Handle handle) override { m_inner.Close(handle); }
  void NotifyChange(const std::string& name) override { m_inner.NotifyChange(name); }

 private:
  IVolumes& m_inner;
  RecordingFile& m_file;
};

class RecordingPower : public IPower {
 public:
  RecordingPower(IPower& inner, RecordingFile& file) : m_inner(inner), m_file(file) {}
  int AcLineStatus() override {
    const int status = m_inner.AcLineStatus();
    m_file.WriteLine(Kind(record::kPower).Set("ac", JsonValue::Number(status)));
    return status;
  }

 private:
  IPower& m_inner;
  RecordingFile& m_file;
};

}  // namespace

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
  JsonValue drives = JsonValue::Array();
  for (const UsbDiskRecord& disk : m_inner->Database().ListUsbDisks(kHeaderDiskLimit)) {
    DiskFacts facts;
    if (!m_inner->Database().DescribeDisk(disk.devicePath, &facts)) {
      facts.devicePath = disk.devicePath;
      facts.usb = true;
    }
    // What the database lists is what the engine sees; sysfs may spell it differently.
    facts.vid = disk.vid;
    facts.pid = disk.pid;
    facts.friendlyName = disk.friendlyName;
    m_io.MarkDescribed(facts.devicePath);
    drives.Push(record::FactsToJson(facts));
  }
  m_file->WriteLine(Kind(record::kHeader)
                        .Set("format", JsonValue::Number(record::kFormatVersion))
                        .Set("program", JsonValue::String("cobaltix"))
                        .Set("version", JsonValue::String(COBALTIX_FILE_VERSION))
                        .Set("kernel", JsonValue::String(record::KernelRelease()))
                        .Set("started", JsonValue::String(UtcNow()))
                        .Set("simulated", JsonValue::Bool(m_inner->IsSimulated()))
                        .Set("serial", JsonValue::String(keepSerial ? "kept" : "hashed"))
                        .Set("drives", std::move(drives))
                        .Set("volumes", VolumeList(m_inner->Volumes().ListVolumes())));
}

std::unique_ptr<Platform> WrapForRecordingFromEnvironment(std::unique_ptr<Platform> platform) {
  const char* path = std::getenv(record::kRecordVariable);
  if (path == nullptr || *path == '\0') return platform;
  std::string error;
  std::unique_ptr<RecordingFile> file = RecordingFile::Create(path, &error);
  if (!file) {
    std::fprintf(stderr, "cobaltix: %s; running without a recording\n", error.c_str());
    return platform;
  }
  const char* keep = std::getenv(record::kRecordSerialVariable);
  const bool keepSerial = keep != nullptr && std::string(keep) == "1";
  return std::make_unique<RecordingPlatform>(std::move(platform), std::move(file), keepSerial);
}

}  // namespace cobaltix
