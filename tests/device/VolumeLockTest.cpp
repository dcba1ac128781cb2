// The volume lock's logic against a scripted volume layer: order, the ten attempts of each
// step, the pause between them, the all-or-nothing release and the disk's update mark.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/StatusCodes.h"
#include "device/CVolumeLock.h"

namespace cobaltix {
namespace {

// Each volume fails a given number of unmount and open attempts before it gives in
// (-1: never), or has gone.
struct VolumeScript {
  int unmountFailures = 0;
  int openFailures = 0;
  bool gone = false;
};

constexpr STORAGE_DEVICE_NUMBER kDisk{8, 16, 0};

// The partition number in a kernel name: sdb33 -> 33, nvme0n1p3 -> 3; the disk's own name 0.
uint32_t PartitionOf(const std::string& name) {
  size_t digits = name.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
  const bool nvme = name.rfind("nvme", 0) == 0;
  if (digits == name.size() || (nvme && (digits == 0 || name[digits - 1] != 'p'))) return 0;
  return static_cast<uint32_t>(std::stoul(name.substr(digits)));
}

class ScriptedVolumes : public IVolumes {
 public:
  std::vector<VolumeRecord> ListVolumes() override { return {}; }
  std::vector<VolumeRecord> VolumesOfDisk(const STORAGE_DEVICE_NUMBER& d) override {
    std::vector<VolumeRecord> records;
    for (const std::string& name : disk) {
      records.push_back(VolumeRecord{name, {d.DeviceType, d.DeviceNumber, PartitionOf(name)}, holders[name]});
    }
    return records;
  }
  bool Unmount(const std::string& name) override {
    calls.push_back("unmount " + name);
    int& failures = scripts[name].unmountFailures;
    if (failures == 0) return true;
    if (failures > 0) --failures;
    return false;
  }
  Handle OpenExclusive(const std::string& name, bool* gone) override {
    calls.push_back("open " + name);
    VolumeScript& s = scripts[name];
    *gone = s.gone;
    if (s.gone) return kInvalidHandle;
    if (s.openFailures != 0) {
      if (s.openFailures > 0) --s.openFailures;
      return kInvalidHandle;
    }
    Handle h = m_next++;
    handleNames[h] = name;
    held.insert(h);
    return h;
  }
  void Close(Handle handle) override {
    calls.push_back("close " + handleNames[handle]);
    EXPECT_EQ(held.erase(handle), 1u) << "closed a handle that was not held";
  }
  void NotifyChange(const std::string& name) override { calls.push_back("change " + name); }
  void MarkUnderUpdate(const STORAGE_DEVICE_NUMBER& d, bool underUpdate) override {
    const std::string number = std::to_string(d.DeviceType) + ":" + std::to_string(d.DeviceNumber);
    calls.push_back((underUpdate ? "mark " : "unmark ") + number);
    if (underUpdate) {
      marked.insert(number);
    } else {
      marked.erase(number);
    }
  }

  std::vector<std::string> disk;  // the disk's volumes right now, in sysfs order
  std::map<std::string, std::vector<std::string>> holders;
  std::map<std::string, VolumeScript> scripts;
  std::vector<std::string> calls;
  std::set<Handle> held;
  std::set<std::string> marked;  // disks marked as under update, "8:16"
  std::map<Handle, std::string> handleNames;

 private:
  Handle m_next = 100;
};

class CountingClock : public IClock {
 public:
  void SleepMs(uint32_t ms) override { sleeps.push_back(ms); }
  std::vector<uint32_t> sleeps;
};

class VolumeLockTest : public ::testing::Test {
 protected:
  ScriptedVolumes volumes;
  CountingClock clock;
  CVolumeLock lock{volumes, clock};
};

// Every volume the disk has at lock time, partitions by number (33 is no different), the
// whole disk last.
TEST_F(VolumeLockTest, LocksEveryVolumeOfTheDiskInPartitionOrder) {
  volumes.disk = {"sdb", "sdb33", "sdb2", "sdb1"};
  EXPECT_EQ(lock.LockVolumes(kDisk), status::kSuccess);
  EXPECT_EQ(volumes.calls,
            (std::vector<std::string>{"mark 8:16", "unmount sdb1", "open sdb1", "unmount sdb2", "open sdb2",
                                      "unmount sdb33", "open sdb33", "unmount sdb", "open sdb"}));
  EXPECT_EQ(volumes.held.size(), 4u);
  EXPECT_EQ(lock.HeldVolumes(), (std::vector<std::string>{"sdb1", "sdb2", "sdb33", "sdb"}));
  EXPECT_TRUE(clock.sleeps.empty());
}

// A stack built on a volume is refused before any volume is touched.
TEST_F(VolumeLockTest, AVolumeWithHoldersRefusesBeforeAnythingIsTouched) {
  volumes.disk = {"sdb1", "sdb2"};
  volumes.holders["sdb2"] = {"dm-0"};
  const DeviceResult result = lock.LockVolumes(kDisk);
  EXPECT_EQ(result, status::kVolumeLockFailed);
  EXPECT_EQ(result.detail(), "sdb2: part of a device-mapper, md or LVM stack (held by dm-0)");
  EXPECT_TRUE(volumes.calls.empty());
  EXPECT_TRUE(lock.IsEmpty());
}

// Nine failures are waited out; the tenth attempt is the last one.
TEST_F(VolumeLockTest, EachStepHasTenAttemptsTenMillisecondsApart) {
  struct Case {
    const char* name = nullptr;
    VolumeScript script;
    DeviceStatus expected{};
    int unmounts = 0, opens = 0, sleeps = 0;
  };
  const Case cases[] = {
      {"unmount gives in at the tenth attempt", {9, 0, false}, status::kSuccess, 10, 1, 9},
      {"unmount never gives in", {-1, 0, false}, status::kVolumeLockFailed, 10, 0, 10},
      {"hold gives in at the tenth attempt", {0, 9, false}, status::kSuccess, 1, 10, 9},
      {"hold never gives in", {0, -1, false}, status::kVolumeLockFailed, 1, 10, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedVolumes v;
    CountingClock k;
    v.scripts["sdb1"] = c.script;
    Handle held = 12345;
    EXPECT_EQ(LockAndDismount(v, k, "sdb1", &held), c.expected);
    int unmounts = 0, opens = 0;
    for (const std::string& call : v.calls) {
      unmounts += call == "unmount sdb1";
      opens += call == "open sdb1";
    }
    EXPECT_EQ(unmounts, c.unmounts);
    EXPECT_EQ(opens, c.opens);
    // A pause after every failed attempt, each of 10 ms.
    EXPECT_EQ(k.sleeps, std::vector<uint32_t>(c.sleeps, 10u));
    EXPECT_EQ(held != kInvalidHandle, c.expected == status::kSuccess);
  }
}

TEST_F(VolumeLockTest, AFailedVolumeReleasesEverythingTaken) {
  volumes.disk = {"sdb1", "sdb2", "sdb3"};
  volumes.scripts["sdb2"].openFailures = -1;  // held by another program
  const DeviceResult result = lock.LockVolumes(kDisk);
  EXPECT_EQ(result, status::kVolumeLockFailed);
  EXPECT_EQ(result.detail(), "sdb2: cannot be held exclusively after 10 attempts (busy)");
  EXPECT_TRUE(volumes.held.empty()) << "sdb1 was locked before and must be given back";
  EXPECT_TRUE(lock.IsEmpty());
  // sdb3 is never tried; sdb1 is closed, and both touched volumes are announced again.
  EXPECT_EQ(std::count(volumes.calls.begin(), volumes.calls.end(), "unmount sdb3"), 0);
  EXPECT_EQ(std::count(volumes.calls.begin(), volumes.calls.end(), "close sdb1"), 1);
  EXPECT_EQ(std::count(volumes.calls.begin(), volumes.calls.end(), "change sdb1"), 1);
  EXPECT_EQ(std::count(volumes.calls.begin(), volumes.calls.end(), "change sdb2"), 1);
}

TEST_F(VolumeLockTest, AStillMountedVolumeIsNamedInTheDetail) {
  volumes.disk = {"sdb1"};
  volumes.scripts["sdb1"].unmountFailures = -1;
  const DeviceResult result = lock.LockVolumes(kDisk);
  EXPECT_EQ(result, status::kVolumeLockFailed);
  EXPECT_EQ(result.detail(), "sdb1: still mounted after 10 unmount attempts (in use?)");
}

TEST_F(VolumeLockTest, AVolumeThatHasGoneIsSkipped) {
  volumes.disk = {"sdb1", "sdb2", "sdb3"};
  volumes.scripts["sdb2"].gone = true;
  EXPECT_EQ(lock.LockVolumes(kDisk), status::kSuccess);
  EXPECT_EQ(lock.HeldVolumes(), (std::vector<std::string>{"sdb1", "sdb3"}));
  EXPECT_EQ(volumes.held.size(), 2u);
  EXPECT_TRUE(clock.sleeps.empty()) << "a volume that has gone is not waited for";
}

TEST_F(VolumeLockTest, ReleaseClosesAndAnnouncesEveryHeldVolume) {
  volumes.disk = {"nvme0n1p1", "nvme0n1p3"};
  ASSERT_EQ(lock.LockVolumes({259, 0, 0}), status::kSuccess);
  volumes.calls.clear();
  EXPECT_EQ(lock.ReleaseVolumes(), status::kSuccess);
  EXPECT_EQ(volumes.calls, (std::vector<std::string>{"unmark 259:0", "close nvme0n1p1", "change nvme0n1p1",
                                                     "close nvme0n1p3", "change nvme0n1p3"}));
  EXPECT_TRUE(volumes.held.empty());
  EXPECT_TRUE(lock.IsEmpty());

  volumes.calls.clear();
  EXPECT_EQ(lock.ReleaseVolumes(), status::kSuccess);
  EXPECT_TRUE(volumes.calls.empty()) << "releasing an empty lock does nothing";
}

TEST_F(VolumeLockTest, ALockThatEndsReleasesWhatItHolds) {
  {
    CVolumeLock scoped(volumes, clock);
    volumes.disk = {"sdb1", "sdb2"};
    ASSERT_EQ(scoped.LockVolumes(kDisk), status::kSuccess);
    ASSERT_EQ(volumes.held.size(), 2u);
  }
  EXPECT_TRUE(volumes.held.empty());
  EXPECT_TRUE(volumes.marked.empty());
  EXPECT_EQ(std::count(volumes.calls.begin(), volumes.calls.end(), "change sdb1"), 1);
  EXPECT_EQ(std::count(volumes.calls.begin(), volumes.calls.end(), "change sdb2"), 1);
}

// Where a call stands in the list; calls.size() when it is not there.
size_t IndexOf(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<size_t>(std::find(calls.begin(), calls.end(), call) - calls.begin());
}

// The disk is marked before its first volume is unmounted, also when it has none, so that
// whatever the system does about the unmounts already sees the mark. A release takes it away
// before the first change event, which must then be probed as usual; or, asked to keep it,
// leaves it for the system to take when the disk goes, and still releases every volume.
TEST_F(VolumeLockTest, TheDiskIsMarkedBeforeItsVolumesAreTouched) {
  const std::vector<std::vector<std::string>> disks = {{"sdb1", "sdb2"}, {"sdb"}, {}};
  for (const CVolumeLock::Mark release : {CVolumeLock::Mark::kTakeAway, CVolumeLock::Mark::kKeep}) {
    for (const std::vector<std::string>& disk : disks) {
      SCOPED_TRACE(testing::PrintToString(disk) + (release == CVolumeLock::Mark::kKeep ? " kept" : " taken away"));
      ScriptedVolumes v;
      CountingClock k;
      CVolumeLock l(v, k);
      v.disk = disk;
      ASSERT_EQ(l.LockVolumes(kDisk), status::kSuccess);
      ASSERT_FALSE(v.calls.empty());
      EXPECT_EQ(v.calls.front(), "mark 8:16") << "marked first, before every unmount";
      EXPECT_EQ(std::count(v.calls.begin(), v.calls.end(), "mark 8:16"), 1) << "marked once";
      EXPECT_EQ(v.marked, (std::set<std::string>{"8:16"}));
      EXPECT_FALSE(l.IsEmpty());

      v.calls.clear();
      EXPECT_EQ(l.ReleaseVolumes(release), status::kSuccess);
      EXPECT_TRUE(v.held.empty());
      EXPECT_TRUE(l.IsEmpty());
      for (const std::string& volume : disk) {
        EXPECT_EQ(std::count(v.calls.begin(), v.calls.end(), "change " + volume), 1) << volume;
      }
      if (release == CVolumeLock::Mark::kKeep) {
        EXPECT_EQ(IndexOf(v.calls, "unmark 8:16"), v.calls.size()) << "never taken away";
        EXPECT_EQ(v.marked, (std::set<std::string>{"8:16"}));
      } else {
        ASSERT_FALSE(v.calls.empty());
        EXPECT_EQ(v.calls.front(), "unmark 8:16") << "before every close and change";
        EXPECT_TRUE(v.marked.empty());
      }
    }
  }
}

// All or nothing: a lock that fails leaves no mark, whichever step failed; a stack on a
// volume is refused before the disk is even marked.
TEST_F(VolumeLockTest, AFailedLockLeavesNoMark) {
  struct Case {
    const char* name;
    std::vector<std::string> disk;
    std::string holderOf, busy, mounted;
  };
  const Case cases[] = {
      {"a stack on a volume", {"sdb1", "sdb2"}, "sdb2", "", ""},
      {"the second volume busy", {"sdb1", "sdb2"}, "", "sdb2", ""},
      {"the whole disk mounted for good", {"sdb"}, "", "", "sdb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedVolumes v;
    CountingClock k;
    CVolumeLock l(v, k);
    v.disk = c.disk;
    if (!c.holderOf.empty()) v.holders[c.holderOf] = {"dm-0"};
    if (!c.busy.empty()) v.scripts[c.busy].openFailures = -1;
    if (!c.mounted.empty()) v.scripts[c.mounted].unmountFailures = -1;
    EXPECT_EQ(l.LockVolumes(kDisk), status::kVolumeLockFailed);
    if (!c.holderOf.empty()) {
      EXPECT_TRUE(v.calls.empty()) << "refused before anything, the mark included";
    }
    EXPECT_TRUE(v.marked.empty());
    EXPECT_TRUE(l.IsEmpty());
  }
}

// Locking another disk takes the first one's mark away before the new holds are taken.
TEST_F(VolumeLockTest, LockingAnotherDiskMovesTheMark) {
  volumes.disk = {"sdb1"};
  ASSERT_EQ(lock.LockVolumes(kDisk), status::kSuccess);
  volumes.calls.clear();
  ASSERT_EQ(lock.LockVolumes({8, 32, 0}), status::kSuccess);
  EXPECT_EQ(volumes.calls.front(), "unmark 8:16");
  EXPECT_EQ(IndexOf(volumes.calls, "mark 8:32"), IndexOf(volumes.calls, "change sdb1") + 1)
      << "the new disk is marked once the old one is given back";
  EXPECT_EQ(volumes.marked, (std::set<std::string>{"8:32"}));
}

}  // namespace
}  // namespace cobaltix
