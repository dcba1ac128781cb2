// EnumDevices over a scripted platform: each step that excludes a disk, volume matching
// against the table and the volumes present now, and the IDENTIFY data kept. The real
// channel sends IDENTIFY through the scripted device layer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "device/CAtaDevice.h"
#include "device/DriveEnumeration.h"

namespace cobaltix {
namespace {

// What one disk answers at each step of the enumeration. The defaults let a disk through every
// step, so a test changes only the field for the step it wants to fail.
struct ScriptedDisk {
  UsbDiskRecord record;
  STORAGE_DEVICE_NUMBER number = {8, 16, 0};
  bool listRemovable = false;   // what the USB device list's removable-media test says
  int opensBeforeFailure = -1;  // the open that fails (1 = the first); -1 never
  enum { Fixed, Removable, Fails } geometry = Fixed;
  bool numberFails = false;
  bool identifyFails = false;
};

// One object plays the platform and the interfaces it hands out, so they share the same disks,
// counters and open handles. Open ties a handle to a ScriptedDisk, and the queries look the disk
// up by that handle; at() throws for a handle that is closed or was never given out, so using one
// fails the test.
class ScriptedPlatform : public Platform,
                         public IDeviceDatabase,
                         public IDeviceIo,
                         public IVolumes,
                         public IPower,
                         public IClock {
 public:
  IDeviceIo& Io() override { return *this; }
  IDeviceDatabase& Database() override { return *this; }
  IVolumes& Volumes() override { return *this; }
  IPower& Power() override { return *this; }
  IClock& Clock() override { return *this; }
  // The enumeration has no business with sleep inhibition, so asking for it ends the test program
  // at once.
  ISleepInhibitor& SleepInhibitor() override { std::abort(); }
  bool IsSimulated() const override { return true; }

  std::vector<UsbDiskRecord> ListUsbDisks(size_t maxDisks) override {
    std::vector<UsbDiskRecord> out;
    for (const ScriptedDisk& d : disks) {
      // Keeps the order of `disks` and honours the caller's limit, dropping what comes after it.
      if (out.size() < maxDisks) out.push_back(d.record);
    }
    return out;
  }

  Handle Open(const std::string& path, int* error) override {
    // Counted before the outcome is known, so failed attempts are included. With
    // opensBeforeFailure = 2 the first open succeeds and the second, where the count reaches 2,
    // fails; -1 never equals a count.
    ++opens[path];
    ScriptedDisk* d = Find(path);
    if (d == nullptr || opens[path] == d->opensBeforeFailure) {
      if (error) *error = ENOENT;
      return kInvalidHandle;
    }
    // The map keeps a pointer into `disks`, so that vector must not be changed while a handle is
    // open.
    m_open[m_next] = d;
    return m_next++;
  }
  void Close(Handle handle) override { m_open.erase(handle); }
  bool IsUsbBus(Handle) override { return true; }
  ScsiResult SendScsi(Handle handle, ScsiRequest& request) override {
    ScsiResult result;
    // Models a bridge that gives no answer: the request itself fails and the buffer is not
    // touched.
    if (m_open.at(handle)->identifyFails) {
      result.requestFailed = true;
      return result;
    }
    // Only a read of at least 512 bytes gets data, which keeps the memset inside the caller's
    // buffer. Other requests simply succeed.
    if (request.direction == ScsiDirection::FromDevice && request.dataLength >= 512) {
      std::memset(request.data, 0, 512);
      // Model "VALDREN TEST" at word 27 (byte-swapped ATA string).
      const char model[] = "AVDLER NETTS";
      // Word 27 starts at byte 54. The length of 12 leaves out the literal's terminating zero; the
      // bytes behind it are zero already from the memset.
      std::memcpy(request.data + 54, model, 12);
    }
    return result;
  }
  bool GetMediaType(Handle handle, uint32_t* mediaType) override {
    ScriptedDisk* d = m_open.at(handle);
    // A failed query returns before the output is written, so a caller that ignored the result
    // would be reading its own old value.
    if (d->geometry == ScriptedDisk::Fails) return false;
    *mediaType = d->geometry == ScriptedDisk::Fixed ? kMediaFixed : kMediaRemovable;
    return true;
  }
  bool GetDeviceNumber(Handle handle, STORAGE_DEVICE_NUMBER* number) override {
    ScriptedDisk* d = m_open.at(handle);
    if (d->numberFails) return false;
    *number = d->number;
    return true;
  }
  bool GetRemovableMedia(Handle handle, bool* removable) override {
    *removable = m_open.at(handle)->listRemovable;
    return true;
  }

  // The first call builds the table; later calls are "now".
  std::vector<VolumeRecord> ListVolumes() override { return volumeCalls++ == 0 ? table : present; }
  // From here on the overrides only complete the interfaces with fixed answers; no test in this
  // suite checks them.
  bool Unmount(const std::string&) override { return true; }
  Handle OpenExclusive(const std::string&, bool*) override { return kInvalidHandle; }
  void NotifyChange(const std::string&) override {}
  void MarkUnderUpdate(const STORAGE_DEVICE_NUMBER&, bool) override {}
  int AcLineStatus() override { return kAcUnknown; }
  void SleepMs(uint32_t) override {}

  std::vector<ScriptedDisk> disks;
  std::vector<VolumeRecord> table, present;
  int volumeCalls = 0;
  std::map<std::string, int> opens;
  bool AllClosed() const { return m_open.empty(); }

 private:
  ScriptedDisk* Find(const std::string& path) {
    for (ScriptedDisk& d : disks) {
      if (d.record.devicePath == path) return &d;
    }
    return nullptr;
  }
  std::map<Handle, ScriptedDisk*> m_open;
  // Handle numbers are not reused within one platform, so a handle kept after Close can never find
  // another disk.
  Handle m_next = 20;
};

// The minor number must agree with the volume records a test sets up, 16 for sdb and 32 for sdc,
// since volumes are matched to disks by number and not by name.
ScriptedDisk Disk(const std::string& name, uint32_t minor, uint16_t vid = SUPPORTED_VENDOR_ID) {
  ScriptedDisk d;
  d.record = {vid, 0x1001, "VALDREN " + name + " USB Device", "/dev/" + name};
  d.number = {8, minor, 0};
  return d;
}

class EnumDevicesTest : public ::testing::Test {
 protected:
  std::vector<DEVICE_INFO> Enumerate() {
    VolumeTable table;
    // Begins with one blank entry, so a result that was only appended to would come out one too
    // long.
    std::vector<DEVICE_INFO> list(1);  // emptied first
    // The return value is 1 even when disks are excluded, so tests judge an exclusion by the list
    // and not by this value.
    EXPECT_EQ(EnumDevices(platform, table, list), 1);
    EXPECT_TRUE(platform.AllClosed()) << "nothing is held open afterwards";
    return list;
  }
  ScriptedPlatform platform;
};

TEST_F(EnumDevicesTest, CandidateCarriesVolumesNumberAndIdentifyData) {
  platform.disks = {Disk("sdb", 16)};
  // Only sdb1 and sdb2 are in both lists and belong to 8:16, which gives bits 0 and 1, mask 3h.
  // sdb3 would have added 4h and sdb4 8h, while sda1 belongs to another disk.
  platform.table = {{"sda1", {8, 0, 1}}, {"sdb1", {8, 16, 1}}, {"sdb2", {8, 16, 2}}, {"sdb3", {8, 16, 3}}};
  platform.present = {{"sda1", {8, 0, 1}}, {"sdb1", {8, 16, 1}}, {"sdb2", {8, 16, 2}}, {"sdb4", {8, 16, 4}}};
  std::vector<DEVICE_INFO> list = Enumerate();
  ASSERT_EQ(list.size(), 1u);
  // sdb3 has gone since the table was built; sdb4 came after it.
  EXPECT_EQ(list[0].DriveMask, 0x3u);
  EXPECT_EQ(list[0].StorageNumber.DeviceNumber, 16u);
  EXPECT_STREQ(list[0].UsbInfo.DevicePath, "/dev/sdb");
  char model[41];
  GetAtaString(list[0].IdentifyData, kIdentifyModelOffset, kIdentifyModelLength, model, sizeof model);
  EXPECT_STREQ(model, "VALDREN TEST");
  std::string name;
  GetDeviceDisplayName(list[0], name);
  EXPECT_EQ(name, "(sdb1,sdb2) VALDREN sdb USB Device");
}

// Each row spoils one step for sdb and leaves sdc alone. Finding exactly sdc shows both that sdb
// was dropped and that the enumeration carried on after it.
TEST_F(EnumDevicesTest, EveryFailedStepExcludesOnlyItsDisk) {
  struct Case {
    const char* name;
    void (*script)(ScriptedDisk&);
  };
  const Case cases[] = {
      {"another vendor", [](ScriptedDisk& d) { d.record.vid = SUPPORTED_VENDOR_ID ^ 0x0101; }},
      {"no vendor found", [](ScriptedDisk& d) { d.record.vid = 0; }},
      {"removable media in the device list", [](ScriptedDisk& d) { d.listRemovable = true; }},
      {"removable media in the geometry", [](ScriptedDisk& d) { d.geometry = ScriptedDisk::Removable; }},
      {"geometry query fails", [](ScriptedDisk& d) { d.geometry = ScriptedDisk::Fails; }},
      {"gone before the enumeration opens it", [](ScriptedDisk& d) { d.opensBeforeFailure = 2; }},
      {"device number query fails", [](ScriptedDisk& d) { d.numberFails = true; }},
      {"no answer to IDENTIFY", [](ScriptedDisk& d) { d.identifyFails = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh platform resets the open counts and the ListVolumes call count. Left over from the
    // case before, they would make opensBeforeFailure hit the wrong open and hand out `present`
    // where the table is due.
    platform = ScriptedPlatform();
    ScriptedDisk excluded = Disk("sdb", 16);
    c.script(excluded);
    platform.disks = {excluded, Disk("sdc", 32)};
    std::vector<DEVICE_INFO> list = Enumerate();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0].UsbInfo.DevicePath, "/dev/sdc");
  }
}

TEST_F(EnumDevicesTest, AnotherVendorsDiskIsNeverOpenedByTheEnumeration) {
  platform.disks = {Disk("sdb", 16, SUPPORTED_VENDOR_ID ^ 0x0101), Disk("sdc", 32)};
  Enumerate();
  EXPECT_EQ(platform.opens["/dev/sdb"], 1) << "opened only by the USB device list's removable test";
  // The supported disk is opened twice, once for the removable test and once by the enumeration
  // itself. This is also why opensBeforeFailure = 2 stands for a disk that vanishes between the
  // two.
  EXPECT_EQ(platform.opens["/dev/sdc"], 2);
}

// sdc is listed first although sdb comes first by name and in the volume table, so the order can
// only come from the USB list. sdc has a filesystem on the whole disk and gets bit 31; sdb1 gives
// bit 0.
TEST_F(EnumDevicesTest, TwoSupportedDisksAreTwoCandidatesInListOrder) {
  platform.disks = {Disk("sdc", 32), Disk("sdb", 16)};
  platform.table = platform.present = {{"sdb1", {8, 16, 1}}, {"sdc", {8, 32, 0}}};
  std::vector<DEVICE_INFO> list = Enumerate();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_STREQ(list[0].UsbInfo.DevicePath, "/dev/sdc");
  EXPECT_EQ(list[0].DriveMask, 0x80000000u);
  EXPECT_EQ(list[1].DriveMask, 0x1u);
}

}  // namespace
}  // namespace cobaltix
