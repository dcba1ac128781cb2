// The volume lock for real: loop devices with ext4 filesystems, mounted, locked, released,
// and the disk's update marker (in a folder of the test's own) found through the real sysfs.
// Needs root, loop devices and mkfs.ext4; skips with the reason where one is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/StatusCodes.h"
#include "device/CVolumeLock.h"
#include "device/DriveEnumeration.h"
#include "platform/SystemClock.h"
#include "platform/linux/LinuxVolumes.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/CiSkip.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

constexpr uint32_t kSectors = 131072;  // 64 MiB image
constexpr uint32_t kPartitionStart[2] = {2048, 65536};
constexpr uint32_t kPartitionSectors[2] = {63488, 65536};

std::string FindMkfs() {
  for (const char* path : {"/usr/sbin/mkfs.ext4", "/sbin/mkfs.ext4"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

// Runs a tool (no shell) with its standard input from inputPath; true when it exits 0.
bool RunTool(const std::vector<std::string>& argv, const std::string& inputPath = "/dev/null") {
  test::ChildOptions options;
  options.stdinPath = inputPath;
  return test::RunProgram(argv, options).exitStatus == 0;
}

std::string FindTool(std::initializer_list<const char*> paths) {
  for (const char* path : paths) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

bool WaitForPath(const std::string& path) {
  for (int i = 0; i < 40; ++i) {
    if (access(path.c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool IsMounted(const std::string& device) {
  struct stat st {};
  if (stat(device.c_str(), &st) != 0) return false;
  return !LinuxVolumes::MountPointsOf(test::ReadFile("/proc/self/mountinfo"), major(st.st_rdev), minor(st.st_rdev))
              .empty();
}

// Tries an exclusive open as another user of the volume would; true when it was free.
bool CanClaim(const std::string& device) {
  int fd = open(device.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

class LoopVolumeLock : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) COBALTIX_SKIP_OUTSIDE_CI("needs root: loop devices and mounts");
    if (access("/dev/loop-control", F_OK) != 0)
      COBALTIX_SKIP_OUTSIDE_CI("no /dev/loop-control: loop devices unavailable");
    m_mkfs = FindMkfs();
    if (m_mkfs.empty()) COBALTIX_SKIP_OUTSIDE_CI("mkfs.ext4 not installed (package e2fsprogs)");
  }

  void TearDown() override {
    for (auto it = m_mounts.rbegin(); it != m_mounts.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    m_mounts.clear();
    // Partitions added with partx go with partx, before the loop device does.
    if (m_addedPartitions) RunTool({FindTool({"/usr/bin/partx", "/usr/sbin/partx"}), "-d", m_disk});
    if (m_loopFd >= 0) {
      ioctl(m_loopFd, LOOP_CLR_FD, 0);
      close(m_loopFd);
    }
    if (m_imageFd >= 0) close(m_imageFd);
  }

  // Attaches a sparse image to a free loop device: with two MBR partitions when
  // `partitioned`, or with a GPT of `gptPartitions` partitions of 1 MiB each.
  void Attach(bool partitioned, int gptPartitions = 0) {
    const std::string image = m_dir / "disk.img";
    m_imageFd = open(image.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(m_imageFd, 0);
    ASSERT_EQ(ftruncate(m_imageFd, static_cast<off_t>(kSectors) * 512), 0);
    m_partitions = partitioned ? 2 : 0;
    if (gptPartitions > 0) {
      const std::string sfdisk = FindTool({"/usr/sbin/sfdisk", "/sbin/sfdisk"});
      if (sfdisk.empty()) COBALTIX_SKIP_OUTSIDE_CI("sfdisk not installed (package fdisk)");
      std::string script = "label: gpt\n";
      for (int p = 0; p < gptPartitions; ++p) script += "size=2048, type=linux\n";
      const std::string scriptPath = m_dir.Write("gpt.sfdisk", script);
      ASSERT_TRUE(RunTool({sfdisk, "--quiet", "--no-reread", "--no-tell-kernel", image}, scriptPath));
      partitioned = true;
      m_partitions = gptPartitions;
    } else if (partitioned) {
      // Master boot record: four 16-byte entries from byte 446 (type at +4, first LBA at +8,
      // sector count at +12, little endian), signature 55h AAh at 510.
      uint8_t mbr[512] = {};
      for (int i = 0; i < 2; ++i) {
        uint8_t* entry = mbr + 446 + 16 * i;
        entry[4] = 0x83;
        std::memcpy(entry + 8, &kPartitionStart[i], 4);
        std::memcpy(entry + 12, &kPartitionSectors[i], 4);
      }
      mbr[510] = 0x55;
      mbr[511] = 0xAA;
      ASSERT_EQ(pwrite(m_imageFd, mbr, sizeof mbr, 0), 512);
    }

    int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) COBALTIX_SKIP_OUTSIDE_CI("cannot open /dev/loop-control: " << std::strerror(errno));
    // Another test may take the same free device between the two calls: try again.
    for (int attempt = 0; attempt < 5 && m_loopFd < 0; ++attempt) {
      int n = ioctl(control, LOOP_CTL_GET_FREE);
      if (n < 0) break;
      std::string path = "/dev/loop" + std::to_string(n);
      if (!WaitForPath(path)) continue;
      int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) continue;
      loop_config config = {};
      config.fd = static_cast<uint32_t>(m_imageFd);
      config.info.lo_flags = (partitioned ? LO_FLAGS_PARTSCAN : 0) | LO_FLAGS_AUTOCLEAR;
      if (ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
        m_loopFd = fd;
        m_disk = path;
      } else {
        close(fd);
      }
    }
    close(control);
    if (m_loopFd < 0) COBALTIX_SKIP_OUTSIDE_CI("no loop device could be attached: " << std::strerror(errno));
    if (partitioned && !WaitForPath(Partition(m_partitions))) {
      // Some kernels read no partition table for a loop device; partx adds the partitions
      // through BLKPG, and they then behave as real ones.
      const std::string partx = FindTool({"/usr/bin/partx", "/usr/sbin/partx"});
      if (partx.empty())
        COBALTIX_SKIP_OUTSIDE_CI("the kernel read no partition table and partx is not installed (util-linux)");
      ASSERT_TRUE(RunTool({partx, "-a", m_disk})) << "partx -a " << m_disk;
      m_addedPartitions = true;
      for (int p = 1; p <= m_partitions; ++p) ASSERT_TRUE(WaitForPath(Partition(p))) << Partition(p);
    }
  }

  std::string Partition(int p) const { return m_disk + "p" + std::to_string(p); }

  void MakeFilesystemAndMount(const std::string& device, const std::vector<std::string>& points) {
    ASSERT_TRUE(RunTool({m_mkfs, "-q", "-F", device})) << "mkfs.ext4 failed on " << device;
    for (const std::string& name : points) {
      const std::string point = m_dir / name;
      std::filesystem::create_directories(point);
      if (mount(device.c_str(), point.c_str(), "ext4", 0, nullptr) != 0)
        COBALTIX_SKIP_OUTSIDE_CI("cannot mount " << device << ": " << std::strerror(errno));
      m_mounts.push_back(point);
    }
  }

  // The disk's update marker, named after the loop device.
  std::string Marker() const { return m_dir / ("updating/" + m_disk.substr(5)); }

  STORAGE_DEVICE_NUMBER DiskNumber() const {
    struct stat st = {};
    stat(m_disk.c_str(), &st);
    return {major(st.st_rdev), minor(st.st_rdev), 0};
  }

  test::TempDir m_dir;
  std::string m_mkfs;
  std::string m_disk;
  int m_imageFd = -1;
  int m_loopFd = -1;
  int m_partitions = 0;
  bool m_addedPartitions = false;
  std::vector<std::string> m_mounts;
  SystemClock m_clock;
  LinuxVolumes m_volumes{"/sys", "/proc", "/dev", m_dir / "updating"};
};

TEST_F(LoopVolumeLock, LocksUnmountsAndHoldsEveryPartitionThenReleases) {
  ASSERT_NO_FATAL_FAILURE(Attach(true));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(MakeFilesystemAndMount(Partition(1), {"m1"}));
  ASSERT_NO_FATAL_FAILURE(MakeFilesystemAndMount(Partition(2), {"m2", "m2-again"}));  // every mount goes
  if (IsSkipped()) return;

  // The volumes as the enumeration sees them: both partitions on this disk.
  VolumeTable table = m_volumes.ListVolumes();
  const uint32_t mask = DriveMaskOf(table, table, DiskNumber());
  ASSERT_EQ(mask, 0x3u);

  CVolumeLock lock(m_volumes, m_clock);
  ASSERT_EQ(lock.LockVolumes(DiskNumber()), status::kSuccess);
  EXPECT_EQ(lock.HeldVolumes(), (std::vector<std::string>{Partition(1).substr(5), Partition(2).substr(5)}));
  for (int p = 1; p <= 2; ++p) {
    SCOPED_TRACE(Partition(p));
    EXPECT_FALSE(IsMounted(Partition(p)));
    EXPECT_FALSE(CanClaim(Partition(p))) << "held exclusively";
  }
  const std::string point = m_dir / "m1";
  EXPECT_NE(mount(Partition(1).c_str(), point.c_str(), "ext4", 0, nullptr), 0) << "mounting fails while held";
  m_mounts.clear();
  EXPECT_EQ(access(Marker().c_str(), F_OK), 0) << Marker();

  EXPECT_EQ(lock.ReleaseVolumes(), status::kSuccess);
  for (int p = 1; p <= 2; ++p) EXPECT_TRUE(CanClaim(Partition(p))) << Partition(p) << " is free again";
  EXPECT_TRUE(lock.IsEmpty());
  EXPECT_NE(access(Marker().c_str(), F_OK), 0) << Marker() << " outlived the lock";
}

TEST_F(LoopVolumeLock, AnOpenFileMakesTheLockFailAndLeavesNothingHeld) {
  ASSERT_NO_FATAL_FAILURE(Attach(true));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(MakeFilesystemAndMount(Partition(1), {"m1"}));
  ASSERT_NO_FATAL_FAILURE(MakeFilesystemAndMount(Partition(2), {"m2"}));
  if (IsSkipped()) return;
  const std::string busyFile = m_dir / "m2/busy";
  int busy = open(busyFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(busy, 0);

  CVolumeLock lock(m_volumes, m_clock);
  const DeviceResult result = lock.LockVolumes(DiskNumber());
  EXPECT_EQ(result, status::kVolumeLockFailed);
  EXPECT_EQ(result.detail().rfind(Partition(2).substr(5) + ": ", 0), 0u) << result.detail();
  EXPECT_TRUE(lock.IsEmpty());
  EXPECT_TRUE(CanClaim(Partition(1))) << "the first volume was taken, and given back";
  EXPECT_TRUE(IsMounted(Partition(2))) << "the busy volume stays mounted";
  EXPECT_NE(access(Marker().c_str(), F_OK), 0) << "a failed lock marks nothing";
  close(busy);
}

TEST_F(LoopVolumeLock, FilesystemOnTheWholeDisk) {
  ASSERT_NO_FATAL_FAILURE(Attach(false));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(MakeFilesystemAndMount(m_disk, {"whole"}));
  if (IsSkipped()) return;

  VolumeTable table = m_volumes.ListVolumes();
  ASSERT_EQ(DriveMaskOf(table, table, DiskNumber()), 1u << kWholeDiskBit);
  CVolumeLock lock(m_volumes, m_clock);
  ASSERT_EQ(lock.LockVolumes(DiskNumber()), status::kSuccess);
  EXPECT_FALSE(IsMounted(m_disk));
  EXPECT_EQ(lock.HeldVolumes(), (std::vector<std::string>{m_disk.substr(5)}));
  EXPECT_FALSE(CanClaim(m_disk)) << "held exclusively";
  const std::string point = m_dir / "whole";
  EXPECT_NE(mount(m_disk.c_str(), point.c_str(), "ext4", 0, nullptr), 0) << "mounting fails while held";
  m_mounts.clear();
  EXPECT_EQ(lock.ReleaseVolumes(), status::kSuccess);
  EXPECT_TRUE(CanClaim(m_disk));
}

TEST_F(LoopVolumeLock, BusyWholeDiskFailsWithNothingHeld) {
  ASSERT_NO_FATAL_FAILURE(Attach(false));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(MakeFilesystemAndMount(m_disk, {"whole"}));
  if (IsSkipped()) return;
  const std::string busyFile = m_dir / "whole/busy";
  int busy = open(busyFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(busy, 0);

  CVolumeLock lock(m_volumes, m_clock);
  EXPECT_EQ(lock.LockVolumes(DiskNumber()), status::kVolumeLockFailed);
  EXPECT_TRUE(lock.IsEmpty());
  EXPECT_TRUE(IsMounted(m_disk)) << "the busy volume stays mounted";
  close(busy);
}

}  // namespace
}  // namespace cobaltix

namespace cobaltix {
namespace {

// Partitions beyond the 32 a DriveMask can name are locked too: a GPT disk of 40, with
// filesystems mounted on partitions 1 and 33.
TEST_F(LoopVolumeLock, GptDiskWithMoreThan32PartitionsIsLockedWhole) {
  ASSERT_NO_FATAL_FAILURE(Attach(true, 40));
  if (IsSkipped()) return;
  ASSERT_NO_FATAL_FAILURE(MakeFilesystemAndMount(Partition(1), {"m1"}));
  ASSERT_NO_FATAL_FAILURE(MakeFilesystemAndMount(Partition(33), {"m33"}));
  if (IsSkipped()) return;

  CVolumeLock lock(m_volumes, m_clock);
  ASSERT_EQ(lock.LockVolumes(DiskNumber()), status::kSuccess);
  EXPECT_EQ(lock.HeldVolumes().size(), 40u);
  for (int p : {1, 33, 40}) {
    SCOPED_TRACE(Partition(p));
    EXPECT_FALSE(IsMounted(Partition(p)));
    EXPECT_FALSE(CanClaim(Partition(p))) << "held exclusively";
  }
  m_mounts.clear();
  EXPECT_EQ(lock.ReleaseVolumes(), status::kSuccess);
  for (int p : {1, 33, 40}) EXPECT_TRUE(CanClaim(Partition(p))) << Partition(p) << " is free again";
}

// A filesystem on a disk without partitions that nobody has mounted is still locked: the
// signature says it is there.
TEST_F(LoopVolumeLock, UnmountedFilesystemOnTheWholeDiskIsHeld) {
  ASSERT_NO_FATAL_FAILURE(Attach(false));
  if (IsSkipped()) return;
  ASSERT_TRUE(RunTool({m_mkfs, "-q", "-F", m_disk}));
  CVolumeLock lock(m_volumes, m_clock);
  ASSERT_EQ(lock.LockVolumes(DiskNumber()), status::kSuccess);
  EXPECT_EQ(lock.HeldVolumes(), (std::vector<std::string>{m_disk.substr(5)}));
  EXPECT_FALSE(CanClaim(m_disk));
}

}  // namespace
}  // namespace cobaltix
