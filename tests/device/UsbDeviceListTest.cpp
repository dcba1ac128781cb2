// The USB device list's limits and filters over a scripted database and device layer.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "device/UsbDeviceList.h"

namespace cobaltix {
namespace {

// Hands out a copy of the scripted records in their order, cut to the number the caller asks for,
// so a caller that asks for too few loses the last ones.
class ListedDatabase : public IDeviceDatabase {
 public:
  std::vector<UsbDiskRecord> ListUsbDisks(size_t maxDisks) override {
    std::vector<UsbDiskRecord> out = disks;
    if (out.size() > maxDisks) out.resize(maxDisks);
    return out;
  }
  std::vector<UsbDiskRecord> disks;
};

// How one disk answers the removable-media test.
enum class Answer { Fixed, Removable, OpenFails, QueryFails };

// Scripts opening and the removable query per path, and tracks open handles so a test can detect a
// leak.
class ScriptedIo : public IDeviceIo {
 public:
  Handle Open(const std::string& path, int* error) override {
    // Noted before the outcome is decided, so failed attempts count as examined too.
    opened.push_back(path);
    // A path without a script gets a default entry, and the first enumerator is Fixed; tests that
    // set no answers therefore see only fixed disks.
    if (answers[path] == Answer::OpenFails) {
      if (error) *error = ENOENT;
      return kInvalidHandle;
    }
    ++open;
    m_paths[m_next] = path;
    // Handles are never reused, so a stale one cannot be mistaken for a later disk.
    return m_next++;
  }
  void Close(Handle handle) override {
    --open;
    m_paths.erase(handle);
  }
  bool IsUsbBus(Handle) override { return true; }
  ScsiResult SendScsi(Handle, ScsiRequest&) override { return {}; }
  // Always fails, so the list cannot be taking its verdict from this query; GetRemovableMedia has
  // to supply it.
  bool GetMediaType(Handle, uint32_t*) override { return false; }
  bool GetDeviceNumber(Handle, STORAGE_DEVICE_NUMBER*) override { return false; }
  bool GetRemovableMedia(Handle handle, bool* removable) override {
    // Throws for a handle that is not open, which catches a query made after Close.
    Answer a = answers[m_paths.at(handle)];
    if (a == Answer::QueryFails) return false;
    *removable = a == Answer::Removable;
    return true;
  }

  std::map<std::string, Answer> answers;
  std::vector<std::string> opened;
  int open = 0;

 private:
  std::map<Handle, std::string> m_paths;
  Handle m_next = 10;
};

UsbDiskRecord Disk(const std::string& path, uint16_t vid = 0x3A7C,
                   const std::string& name = "VALDREN Drive USB Device") {
  return {vid, 0x1001, name, path};
}

std::vector<std::string> Paths(const std::vector<USBDEVICE_INFO>& list) {
  std::vector<std::string> paths;
  for (const auto& info : list) paths.emplace_back(info.DevicePath);
  return paths;
}

// One disk for each answer, plus a fixed one from another vendor. The survivors must keep the
// database's order.
TEST(UsbDeviceList, KeepsOnlyDisksThatOpenAndReportFixedMedia) {
  ListedDatabase db;
  ScriptedIo io;
  db.disks = {Disk("/dev/sdb"), Disk("/dev/sdc"), Disk("/dev/sdd"), Disk("/dev/sde"), Disk("/dev/sdf", 0x0781)};
  io.answers = {{"/dev/sdb", Answer::Fixed},
                {"/dev/sdc", Answer::Removable},
                {"/dev/sdd", Answer::OpenFails},
                {"/dev/sde", Answer::QueryFails},
                {"/dev/sdf", Answer::Fixed}};
  std::vector<USBDEVICE_INFO> list(3);  // emptied first
  EnumUsbDevices(db, io, list);

  EXPECT_EQ(Paths(list), (std::vector<std::string>{"/dev/sdb", "/dev/sdf"}));
  EXPECT_EQ(io.open, 0) << "every disk opened for the test is closed again";
  EXPECT_EQ(list[1].Vid, 0x0781) << "the vendor filter is not this list's business";
  EXPECT_EQ(list[0].Pid, 0x1001);
  EXPECT_STREQ(list[0].FriendlyName, "VALDREN Drive USB Device");
}

// Of 30 fixed disks the first 24 are taken, disk0 to disk23, and the rest are not even opened.
TEST(UsbDeviceList, ExaminesAtMost24Disks) {
  ListedDatabase db;
  ScriptedIo io;
  for (int i = 0; i < 30; ++i) db.disks.push_back(Disk("/dev/disk" + std::to_string(i)));
  std::vector<USBDEVICE_INFO> list;
  EnumUsbDevices(db, io, list);
  EXPECT_EQ(list.size(), kMaxUsbDisks);
  EXPECT_EQ(io.opened.size(), kMaxUsbDisks);
  EXPECT_STREQ(list.back().DevicePath, "/dev/disk23");
}

// A path that does not fit is not found at all: it takes none of the 24 places.
TEST(UsbDeviceList, PathsThatDoNotFitAreSkippedWithoutCounting) {
  const std::string fits = "/dev/" + std::string(255, 'a');     // 260 characters
  const std::string tooLong = "/dev/" + std::string(256, 'b');  // 261
  ListedDatabase db;
  ScriptedIo io;
  db.disks.push_back(Disk(tooLong));
  db.disks.push_back(Disk(fits));
  // That makes 25 records, of which 24 fit. Asking the database for only 24 would cut off disk22
  // and leave 23 entries.
  for (int i = 0; i < 23; ++i) db.disks.push_back(Disk("/dev/disk" + std::to_string(i)));
  std::vector<USBDEVICE_INFO> list;
  EnumUsbDevices(db, io, list);
  ASSERT_EQ(list.size(), kMaxUsbDisks);
  EXPECT_EQ(std::string(list[0].DevicePath), fits);
  EXPECT_STREQ(list.back().DevicePath, "/dev/disk22");
  for (const std::string& path : io.opened) EXPECT_NE(path, tooLong);
}

// A name of 129 characters is kept whole; one more and it is dropped rather than shortened, but
// the disk stays in the list.
TEST(UsbDeviceList, FriendlyNameOf130CharactersIsLeftEmpty) {
  ListedDatabase db;
  ScriptedIo io;
  db.disks = {Disk("/dev/sdb", 0x3A7C, std::string(129, 'n')), Disk("/dev/sdc", 0x3A7C, std::string(130, 'n'))};
  std::vector<USBDEVICE_INFO> list;
  EnumUsbDevices(db, io, list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(std::string(list[0].FriendlyName), std::string(129, 'n'));
  EXPECT_STREQ(list[1].FriendlyName, "");
}

TEST(UsbDeviceList, EmptyDatabaseGivesEmptyList) {
  ListedDatabase db;
  ScriptedIo io;
  // Starts with two entries, so an early return that left the list alone would fail.
  std::vector<USBDEVICE_INFO> list(2);
  EnumUsbDevices(db, io, list);
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace cobaltix
