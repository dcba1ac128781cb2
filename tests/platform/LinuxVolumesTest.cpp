// The Linux volume layer on fake sysfs and proc trees laid out like the real ones
// (class/block and dev/block entries are links into the device tree).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "platform/linux/LinuxVolumes.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

namespace fs = std::filesystem;

class FakeTree {
 public:
  // A disk with its partitions below /sys/devices/virtual/block, linked from class/block.
  void AddDisk(const std::string& name, const std::string& dev, const std::vector<std::pair<int, std::string>>& parts,
               const std::string& partitionText = "") {
    const std::string disk = "sys/devices/virtual/block/" + name;
    m_dir.Write(disk + "/dev", dev + "\n");
    m_dir.Write(disk + "/uevent", "");
    Link(name, "../../devices/virtual/block/" + name);
    LinkNumber(dev, "../../devices/virtual/block/" + name);
    for (const auto& [number, partDev] : parts) {
      const std::string part =
          name + (std::isdigit(static_cast<unsigned char>(name.back())) ? "p" : "") + std::to_string(number);
      m_dir.Write(disk + "/" + part + "/dev", partDev + "\n");
      m_dir.Write(disk + "/" + part + "/partition",
                  partitionText.empty() ? std::to_string(number) + "\n" : partitionText);
      m_dir.Write(disk + "/" + part + "/uevent", "");
      m_dir.Write("dev/" + part, "");
      Link(part, "../../devices/virtual/block/" + name + "/" + part);
      LinkNumber(partDev, "../../devices/virtual/block/" + name + "/" + part);
    }
    m_dir.Write("dev/" + name, "");
  }
  void Mountinfo(const std::string& text) { m_dir.Write("proc/self/mountinfo", text); }
  // An entry of /sys/dev/block as odd as a test needs.
  void LinkNumber(const std::string& dev, const std::string& target) {
    fs::create_directories(m_dir.Path() / "sys/dev/block");
    fs::create_directory_symlink(target, m_dir.Path() / "sys/dev/block" / dev);
  }
  LinuxVolumes Volumes(const std::string& markerFolder = "run/cobaltix/updating") const {
    // No udev here to wait for.
    return LinuxVolumes(m_dir / "sys", m_dir / "proc", m_dir / "dev", m_dir / markerFolder, "");
  }
  std::string operator/(const std::string& name) const { return m_dir / name; }

 private:
  void Link(const std::string& name, const std::string& target) {
    fs::create_directories(m_dir.Path() / "sys/class/block");
    fs::create_directory_symlink(target, m_dir.Path() / "sys/class/block" / name);
  }
  test::TempDir m_dir;
};

std::vector<std::string> Describe(const std::vector<VolumeRecord>& volumes) {
  std::vector<std::string> out;
  for (const VolumeRecord& v : volumes) {
    out.push_back(v.name + "=" + std::to_string(v.number.DeviceType) + ":" + std::to_string(v.number.DeviceNumber) +
                  "/" + std::to_string(v.number.PartitionNumber));
  }
  return out;
}

TEST(LinuxVolumes, ListsPartitionsAndMountedWholeDisks) {
  FakeTree tree;
  tree.AddDisk("sdb", "8:16", {{1, "8:17"}, {2, "8:18"}});
  tree.AddDisk("sdc", "8:32", {});  // filesystem on the disk, mounted
  tree.AddDisk("sdd", "8:48", {});  // nothing mounted
  tree.AddDisk("nvme0n1", "259:0", {{1, "259:1"}});
  tree.AddDisk("sde", "8:64", {{1, "8:65"}}, "garbage\n");  // unreadable partition number
  // The disk sdb itself shows up mounted too (a stale entry): it has partitions, so it is no volume.
  tree.Mountinfo(
      "22 1 259:1 / / rw - ext4 /dev/nvme0n1p1 rw\n"
      "40 22 8:32 / /media/user/My\\040Disk rw,nosuid shared:5 - vfat /dev/sdc rw\n"
      "41 22 8:16 / /mnt/raw rw - ext4 /dev/sdb rw\n");
  EXPECT_EQ(Describe(tree.Volumes().ListVolumes()),
            (std::vector<std::string>{"nvme0n1p1=259:0/1", "sdb1=8:16/1", "sdb2=8:16/2", "sdc=8:32/0"}));
}

TEST(LinuxVolumes, MountPointsMatchedByDeviceNumberAndUnescaped) {
  const std::string mountinfo =
      "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
      "40 22 8:17 / /media/a\\040b\\011c\\134d rw - vfat /dev/sdb1 rw\n"
      "41 22 8:17 /sub /srv/bind rw - vfat /dev/sdb1 rw\n"
      "42 22 8:171 / /other rw - vfat /dev/sdk11 rw\n"
      "broken line\n";
  EXPECT_EQ(LinuxVolumes::MountPointsOf(mountinfo, 8, 17), (std::vector<std::string>{"/media/a b\tc\\d", "/srv/bind"}));
  EXPECT_TRUE(LinuxVolumes::MountPointsOf(mountinfo, 8, 1).empty());
}

TEST(LinuxVolumes, UnmountAndExclusiveHoldOnAFakeTree) {
  FakeTree tree;
  tree.AddDisk("sdb", "8:16", {{1, "8:17"}, {2, "8:18"}});
  test::TempDir notAMountPoint;
  tree.Mountinfo("40 22 8:18 / " + notAMountPoint.Path().string() + " rw - vfat /dev/sdb2 rw\n");
  LinuxVolumes volumes = tree.Volumes();

  EXPECT_TRUE(volumes.Unmount("sdb1")) << "nothing mounted";
  EXPECT_FALSE(volumes.Unmount("sdb2")) << "the mount stays listed: the unmount did not take";
  EXPECT_TRUE(volumes.Unmount("sdb9")) << "a volume that has gone has nothing mounted";

  bool gone = true;
  Handle h = volumes.OpenExclusive("sdb1", &gone);
  EXPECT_NE(h, kInvalidHandle);
  EXPECT_FALSE(gone);
  volumes.Close(h);
  EXPECT_EQ(volumes.OpenExclusive("sdb9", &gone), kInvalidHandle);
  EXPECT_TRUE(gone);
}

TEST(LinuxVolumes, NotifyChangeWritesTheUevent) {
  FakeTree tree;
  tree.AddDisk("sdb", "8:16", {{1, "8:17"}});
  tree.Volumes().NotifyChange("sdb1");
  EXPECT_EQ(test::ReadFile(tree / "sys/devices/virtual/block/sdb/sdb1/uevent"), "change");
}

TEST(LinuxVolumes, NamesThatWouldLeaveTheBlockFolderAreRefused) {
  FakeTree tree;
  tree.AddDisk("sdb", "8:16", {{1, "8:17"}});
  LinuxVolumes volumes = tree.Volumes();
  for (const char* name : {"", ".", "..", "../block/sdb", "sdb/sdb1"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(LinuxVolumes::IsVolumeName(name));
    bool gone = false;
    EXPECT_EQ(volumes.OpenExclusive(name, &gone), kInvalidHandle);
    EXPECT_FALSE(volumes.Unmount(name));
    volumes.NotifyChange(name);
  }
  EXPECT_EQ(test::ReadFile(tree / "sys/devices/virtual/block/sdb/uevent"), "");
}

}  // namespace
}  // namespace cobaltix

namespace cobaltix {
namespace {

// At lock time: every partition whatever its number, with what holds it; a disk without
// partitions when its filesystem is mounted (also by mount source, as btrfs shows it) or
// its signature is found.
TEST(LinuxVolumes, VolumesOfDiskAtLockTime) {
  FakeTree tree;
  tree.AddDisk("sdb", "8:16", {{1, "8:17"}, {33, "8:49"}, {47, "259:3"}});
  tree.AddDisk("sdc", "8:32", {});  // a filesystem signature, not mounted
  tree.AddDisk("sdd", "8:48", {});  // blank
  tree.AddDisk("sde", "8:64", {});  // btrfs, mounted with an anonymous device number
  std::filesystem::create_directories(tree / "sys/devices/virtual/block/sdb/sdb33/holders/dm-0");
  tree.Mountinfo("50 22 0:45 / /mnt/b rw - btrfs " + (tree / "dev/sde") + " rw\n");
  LinuxVolumes volumes = tree.Volumes();
  volumes.SetSignatureProbe([&](const std::string& path) { return path == tree / "dev/sdc"; });

  const std::vector<VolumeRecord> sdb = volumes.VolumesOfDisk({8, 16, 0});
  EXPECT_EQ(Describe(sdb), (std::vector<std::string>{"sdb1=8:16/1", "sdb33=8:16/33", "sdb47=8:16/47"}));
  ASSERT_EQ(sdb.size(), 3u);
  EXPECT_EQ(sdb[1].holders, (std::vector<std::string>{"dm-0"}));
  EXPECT_TRUE(sdb[0].holders.empty());
  EXPECT_EQ(Describe(volumes.VolumesOfDisk({8, 32, 0})), (std::vector<std::string>{"sdc=8:32/0"}));
  EXPECT_TRUE(volumes.VolumesOfDisk({8, 48, 0}).empty());
  EXPECT_EQ(Describe(volumes.VolumesOfDisk({8, 64, 0})), (std::vector<std::string>{"sde=8:64/0"}));
  EXPECT_EQ(LinuxVolumes::MountPointsOf("50 22 0:45 / /mnt/b rw - btrfs /dev/sde rw\n", 8, 64, "/dev/sde"),
            (std::vector<std::string>{"/mnt/b"}));
}

// A volume the kernel still lists is not gone because its node cannot be opened: the lock
// must fail rather than count it as done.
TEST(LinuxVolumes, AVolumeStillInSysfsIsNotGone) {
  FakeTree tree;
  tree.AddDisk("sdb", "8:16", {{1, "8:17"}});
  std::filesystem::remove(tree / "dev/sdb1");
  LinuxVolumes volumes = tree.Volumes();
  bool gone = true;
  EXPECT_EQ(volumes.OpenExclusive("sdb1", &gone), kInvalidHandle);
  EXPECT_FALSE(gone);
}

}  // namespace
}  // namespace cobaltix

namespace cobaltix {
namespace {

constexpr char kNoSuchBlkid[] = "libcobaltix-no-such-blkid.so.1";
constexpr size_t kImageBytes = 1 << 20;

// 1 MiB of zeros, or with a swap area's signature (version 1, 255 pages): a signature
// libblkid finds in a plain file.
std::string DiskImage(bool swapSignature) {
  std::string image(kImageBytes, '\0');
  if (swapSignature) {
    image.replace(4096 - 10, 10, "SWAPSPACE2");
    image[1024] = 1;       // version, little endian
    image[1028] = '\xFF';  // last page
  }
  return image;
}

enum class Library { kReal, kMissing, kNeverLoaded };

struct ProbeCase {
  const char* name;
  Library library;
  const char* image;  // "blank", "swap", or "absent" (no such node)
  bool mayCarry;
};
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class SignatureProbe : public testing::TestWithParam<ProbeCase> {};

// Only a probe that read the disk and found nothing clears it; whatever keeps libblkid
// from answering keeps the disk on the lock's list.
TEST_P(SignatureProbe, OnlyAReadAndEmptyDiskCarriesNoFilesystem) {
  const ProbeCase& c = GetParam();
  CBlkidApi blkid;
  if (c.library == Library::kReal) {
    ASSERT_EQ(blkid.Load(), status::kSuccess) << blkid.LoadResult();
  }
  if (c.library == Library::kMissing) {
    EXPECT_EQ(blkid.Load(kNoSuchBlkid), status::kLibraryMissing);
    EXPECT_NE(blkid.LoadResult().detail().find(kNoSuchBlkid), std::string::npos) << blkid.LoadResult();
  }
  FakeTree tree;
  tree.AddDisk("sdc", "8:32", {});
  const std::string image = c.image == std::string("absent") ? "" : DiskImage(c.image == std::string("swap"));
  if (c.image == std::string("absent")) {
    fs::remove(tree / "dev/sdc");
  } else {
    std::ofstream(tree / "dev/sdc", std::ios::binary) << image;
  }
  EXPECT_EQ(LinuxVolumes::MayCarryFilesystem(blkid, tree / "dev/sdc"), c.mayCarry);

  // The lock's view of the same disk: not partitioned, not mounted, held only if it may carry one.
  LinuxVolumes volumes = tree.Volumes();
  volumes.SetSignatureProbe([&](const std::string& path) { return LinuxVolumes::MayCarryFilesystem(blkid, path); });
  EXPECT_EQ(Describe(volumes.VolumesOfDisk({8, 32, 0})),
            c.mayCarry ? std::vector<std::string>{"sdc=8:32/0"} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, SignatureProbe,
                         testing::Values(ProbeCase{"blank", Library::kReal, "blank", false},
                                         ProbeCase{"swap_signature", Library::kReal, "swap", true},
                                         ProbeCase{"unreadable_node", Library::kReal, "absent", true},
                                         ProbeCase{"library_missing", Library::kMissing, "blank", true},
                                         ProbeCase{"never_loaded", Library::kNeverLoaded, "blank", true}),
                         [](const testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cobaltix

namespace cobaltix {
namespace {

// Every file below the tree's run/ folder, relative to it.
std::vector<std::string> RunFiles(const FakeTree& tree) {
  std::vector<std::string> files;
  if (!fs::exists(tree / "run")) return files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(tree / "run")) {
    if (!e.is_directory()) files.push_back(fs::relative(e.path(), tree / "run").string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The marker is named after the whole disk's kernel name, in a folder made on demand, and
// each disk's goes on its own.
TEST(LinuxVolumes, MarksTheWholeDiskUnderUpdateByItsKernelName) {
  FakeTree tree;
  tree.AddDisk("sdb", "8:16", {{1, "8:17"}});
  tree.AddDisk("nvme0n1", "259:0", {{1, "259:1"}});
  LinuxVolumes volumes = tree.Volumes();

  volumes.MarkUnderUpdate({8, 16, 0}, true);
  volumes.MarkUnderUpdate({259, 0, 0}, true);
  volumes.MarkUnderUpdate({8, 16, 0}, true);  // again: still one marker
  EXPECT_EQ(RunFiles(tree), (std::vector<std::string>{"cobaltix/updating/nvme0n1", "cobaltix/updating/sdb"}));
  EXPECT_EQ(test::ReadFile(tree / "run/cobaltix/updating/sdb"), "");
  struct stat st = {};
  ASSERT_EQ(stat((tree / "run/cobaltix/updating").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0022, 0u) << "only root may write there";

  volumes.MarkUnderUpdate({8, 16, 0}, false);
  EXPECT_EQ(RunFiles(tree), (std::vector<std::string>{"cobaltix/updating/nvme0n1"}));
  volumes.MarkUnderUpdate({259, 0, 0}, false);
  volumes.MarkUnderUpdate({259, 0, 0}, false);  // nothing left to take away
  EXPECT_TRUE(RunFiles(tree).empty());
}

// Setting and taking away the mark each announce the disk and its partitions (change
// events): udisks2 learns of the mark, or of the probes allowed again, only from events.
TEST(LinuxVolumes, MarkingAnnouncesTheDisk) {
  FakeTree tree;
  tree.AddDisk("sdb", "8:16", {{1, "8:17"}});
  LinuxVolumes volumes = tree.Volumes();
  const std::string disk = "sys/devices/virtual/block/sdb/uevent";
  const std::string partition = "sys/devices/virtual/block/sdb/sdb1/uevent";

  for (const bool underUpdate : {true, false}) {
    SCOPED_TRACE(underUpdate ? "marked" : "mark taken away");
    std::ofstream(tree / disk, std::ios::trunc).flush();
    std::ofstream(tree / partition, std::ios::trunc).flush();
    volumes.MarkUnderUpdate({8, 16, 0}, underUpdate);
    EXPECT_EQ(test::ReadFile(tree / disk), "change");
    EXPECT_EQ(test::ReadFile(tree / partition), "change");
  }
}

// A drive unplugged during the update is gone from sysfs when the lock lets go: its marker
// must go all the same, or udev would skip the probes of the next disk of that name.
TEST(LinuxVolumes, TheMarkerGoesWhenTheDiskHasLeftSysfs) {
  FakeTree tree;
  tree.AddDisk("sdb", "8:16", {{1, "8:17"}});
  LinuxVolumes volumes = tree.Volumes();
  volumes.MarkUnderUpdate({8, 16, 0}, true);
  ASSERT_EQ(RunFiles(tree), (std::vector<std::string>{"cobaltix/updating/sdb"}));
  for (const char* entry : {"sys/dev/block/8:16", "sys/dev/block/8:17", "sys/class/block/sdb", "sys/class/block/sdb1",
                            "sys/devices/virtual/block/sdb"}) {
    fs::remove_all(tree / entry);
  }
  volumes.MarkUnderUpdate({8, 16, 0}, false);
  EXPECT_TRUE(RunFiles(tree).empty());
}

struct NoMarkCase {
  const char* name;
  STORAGE_DEVICE_NUMBER disk;
  const char* markerFolder;  // below the tree
};
void PrintTo(const NoMarkCase& c, std::ostream* os) { *os << c.name; }

class NoMark : public testing::TestWithParam<NoMarkCase> {};

// A number that names no whole disk with a safe name, or a folder that cannot be made, marks
// nothing anywhere, and taking the mark away again is harmless.
TEST_P(NoMark, NothingIsCreated) {
  const NoMarkCase& c = GetParam();
  FakeTree tree;
  tree.AddDisk("sdb", "8:16", {{1, "8:17"}});
  tree.LinkNumber("8:32", "../../devices/virtual/block/..");  // would leave the folder
  tree.LinkNumber("8:48", "../../devices/virtual/block/");    // no name at all
  fs::create_directories(tree / "sys/dev/block/8:64");        // not a link
  fs::create_directories(tree / "run");
  std::ofstream(tree / "run/blocker") << "a file, not a folder";
  LinuxVolumes volumes = tree.Volumes(c.markerFolder);

  volumes.MarkUnderUpdate(c.disk, true);
  EXPECT_EQ(RunFiles(tree), (std::vector<std::string>{"blocker"}));
  volumes.MarkUnderUpdate(c.disk, false);
  EXPECT_EQ(RunFiles(tree), (std::vector<std::string>{"blocker"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, NoMark,
                         testing::Values(NoMarkCase{"unknown_number", {8, 99, 0}, "run/cobaltix/updating"},
                                         NoMarkCase{"partition", {8, 17, 0}, "run/cobaltix/updating"},
                                         NoMarkCase{"dot_dot_name", {8, 32, 0}, "run/cobaltix/updating"},
                                         NoMarkCase{"empty_name", {8, 48, 0}, "run/cobaltix/updating"},
                                         NoMarkCase{"not_a_link", {8, 64, 0}, "run/cobaltix/updating"},
                                         NoMarkCase{"folder_blocked_by_a_file", {8, 16, 0}, "run/blocker/updating"}),
                         [](const testing::TestParamInfo<NoMarkCase>& info) { return std::string(info.param.name); });

// The package's udev rule looks for the marker where the engine writes it, for the disk by
// its own name and for a partition by its disk's; and udev 252 imports only exact keys from
// its database, so a pattern there would keep nothing.
TEST(LinuxVolumes, TheUdevRuleTestsTheMarkerTheEngineWrites) {
  const std::string rule = test::ReadFile(COBALTIX_SOURCE_DIR "/daemon/system/59-cobaltix-update.rules");
  ASSERT_FALSE(rule.empty());
  const std::string folder = kUpdateMarkerFolder;
  EXPECT_NE(rule.find("ENV{DEVTYPE}==\"disk\", TEST==\"" + folder + "/%k\""), std::string::npos);
  EXPECT_NE(rule.find("ENV{DEVTYPE}==\"partition\", TEST==\"" + folder + "/$parent\""), std::string::npos);
  const std::regex import(R"re(IMPORT\{db\}="([^"]*)")re");
  int imports = 0;
  for (auto it = std::sregex_iterator(rule.begin(), rule.end(), import); it != std::sregex_iterator();
       ++it, ++imports) {
    EXPECT_TRUE(std::regex_match((*it)[1].str(), std::regex("[A-Z][A-Z0-9_]*"))) << (*it)[1];
  }
  EXPECT_GT(imports, 0);
  // udisks2 talks ATA to a disk whose event carries ID_ATA, and reads a filesystem it is told
  // of when it is unmounted: under the mark it must do neither.
  EXPECT_EQ(rule.find("IMPORT{db}=\"ID_ATA"), std::string::npos);
  EXPECT_EQ(rule.find("IMPORT{db}=\"ID_FS_"), std::string::npos);
  // The mark a release leaves goes with the disk, or the next disk of that name would not be
  // probed on its change events.
  EXPECT_NE(rule.find("ACTION==\"remove\", SUBSYSTEM==\"block\", ENV{DEVTYPE}==\"disk\", KERNEL==\"sd*\", "
                      "TEST==\"" +
                      folder + "/%k\""),
            std::string::npos);
  EXPECT_NE(rule.find("RUN+=\"/bin/rm -f " + folder + "/%k\""), std::string::npos);
}

}  // namespace
}  // namespace cobaltix
