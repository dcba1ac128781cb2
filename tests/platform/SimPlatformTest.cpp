// The simulated platform as the engine sees it: a simulation file on disk, the device
// database, device access, volumes, power and the command log.
#include "platform/sim/SimPlatform.h"
#include "platform/sim/SimPlatformFactory.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>

#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

using test::TempDir;

// The text ends in a line feed, so tests can append whole sections; a bare line added at the end
// would fall into [Disk1]. The two disks differ on purpose: sdb has two volumes with only sdb1
// mounted, while sdc is itself the volume, mounted and busy. Keys left out here, such as
// MaxTransferBytes and ImageBlocks, take the parser's defaults.
const char kTwoDisks[] = R"([Disk0]
Vid=3A7C
Pid=2001
FriendlyName=VALDREN Orlet Portable USB Device
DevicePath=/dev/sdb
Model=VALDREN ORLET-2T
Revision=0102
NewRevision=0105
Volumes=sdb1,sdb2
Mounted=sdb1

[Disk1]
Vid=0bc2
Pid=ab38
FriendlyName=Other USB Device
DevicePath=/dev/sdc
Volumes=sdc
Mounted=sdc
BusyVolumes=sdc
)";

// A USB IDENTIFY block (SAT) and a first DOWNLOAD MICROCODE segment.
ScsiRequest Identify(uint8_t* buffer) {
  ScsiRequest r;
  const uint8_t cdb[12] = {0xA1, 0x08, 0x0E, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xEC, 0x00, 0x00};
  std::copy(std::begin(cdb), std::end(cdb), r.cdb);
  r.cdbLength = 12;
  r.direction = ScsiDirection::FromDevice;
  // Only the pointer is kept, so the caller's buffer must hold 512 bytes and outlive the SendScsi
  // call.
  r.data = buffer;
  r.dataLength = 512;
  r.timeoutMs = 70000;
  return r;
}

// The block count goes into byte 6 and the low eight bits of the block offset into byte 10. An
// offset of 256 or more does not fit into offsetLow; the caller has to patch byte 12 itself, as
// the demo test does.
ScsiRequest Segment(uint8_t* buffer, uint8_t blocks, uint8_t offsetLow) {
  ScsiRequest r;
  const uint8_t cdb[16] = {0x85, 0x0B, 0x06,      0x00, 0x03, 0x00, blocks, 0x00,
                           0x00, 0x00, offsetLow, 0x00, 0x00, 0xE0, 0x92,   0x00};
  std::copy(std::begin(cdb), std::end(cdb), r.cdb);
  r.cdbLength = 16;
  r.direction = ScsiDirection::ToDevice;
  r.data = buffer;
  // The length must agree with the block count in the CDB: 128 blocks give 65536 bytes, 241 give
  // 123392. The buffer has to be at least that long.
  r.dataLength = blocks * 512u;
  r.timeoutMs = 70000;
  return r;
}

// Keeps the order of the list, so one comparison checks the number of disks and their order
// together.
std::vector<std::string> Paths(const std::vector<UsbDiskRecord>& disks) {
  std::vector<std::string> paths;
  for (const UsbDiskRecord& d : disks) paths.push_back(d.devicePath);
  return paths;
}

class SimPlatformTest : public ::testing::Test {
 protected:
  // Each call replaces the same sim.ini. A second call in a test therefore changes the file under
  // a platform that is already running, which is how drives are plugged in and pulled.
  std::string Write(const std::string& text) { return m_dir.Write("sim.ini", text); }
  TempDir m_dir;
};

TEST_F(SimPlatformTest, DatabaseListsUsbDisksInSectionOrder) {
  SimPlatform platform(Write(std::string(kTwoDisks) + "[Disk2]\nDevicePath=/dev/sda\nBus=ata\n"));
  // The argument is an upper limit on the records returned: 24 leaves room for both USB disks, and
  // the call with 1 below gets just one.
  std::vector<UsbDiskRecord> disks = platform.Database().ListUsbDisks(24);
  ASSERT_EQ(disks.size(), 2u) << "a Bus=ata disk is no USB disk";
  EXPECT_EQ(disks[0].vid, 0x3A7C);
  EXPECT_EQ(disks[0].pid, 0x2001);
  EXPECT_EQ(disks[0].friendlyName, "VALDREN Orlet Portable USB Device");
  EXPECT_EQ(disks[0].devicePath, "/dev/sdb");
  EXPECT_EQ(disks[1].vid, 0x0BC2);
  EXPECT_EQ(disks[1].pid, 0xAB38);
  EXPECT_EQ(platform.Database().ListUsbDisks(1).size(), 1u);
  EXPECT_TRUE(platform.IsSimulated());
}

TEST_F(SimPlatformTest, DeviceFactsOfAnOpenedDisk) {
  SimPlatform platform(Write(std::string(kTwoDisks) + "[Disk2]\nDevicePath=/dev/sdd\nRemovable=1\n"
                                                      "[Disk3]\nDevicePath=/dev/sda\nBus=ata\n"));
  IDeviceIo& io = platform.Io();
  // Starts at a value that Open must overwrite, so the check for 0 proves that success is reported
  // too. The wrong starting values of media and removable below serve the same end.
  int error = -1;
  Handle sdb = io.Open("/dev/sdb", &error);
  ASSERT_NE(sdb, kInvalidHandle);
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(io.IsUsbBus(sdb));
  uint32_t media = 0;
  ASSERT_TRUE(io.GetMediaType(sdb, &media));
  EXPECT_EQ(media, kMediaFixed);
  bool removable = true;
  ASSERT_TRUE(io.GetRemovableMedia(sdb, &removable));
  EXPECT_FALSE(removable);
  STORAGE_DEVICE_NUMBER number{};
  ASSERT_TRUE(io.GetDeviceNumber(sdb, &number));
  EXPECT_EQ(number.DeviceType, 8u);
  // Linux numbers sd disks in steps of 16 minors, so sda is 0, sdb 16 and sdc 32, under major
  // number 8. Partition 0 means the disk as a whole.
  EXPECT_EQ(number.DeviceNumber, 16u);
  EXPECT_EQ(number.PartitionNumber, 0u);

  Handle sdd = io.Open("/dev/sdd", nullptr);
  ASSERT_TRUE(io.GetMediaType(sdd, &media));
  EXPECT_EQ(media, kMediaRemovable);
  ASSERT_TRUE(io.GetRemovableMedia(sdd, &removable));
  EXPECT_TRUE(removable);

  Handle sda = io.Open("/dev/sda", nullptr);
  EXPECT_FALSE(io.IsUsbBus(sda));

  // A volume path opens too and tells its partition.
  Handle sdb2 = io.Open("/dev/sdb2", nullptr);
  ASSERT_TRUE(io.GetDeviceNumber(sdb2, &number));
  // The volume reports its disk's number, 16, and not its own minor 18; the partition is told
  // separately. That lets a volume be matched to its disk by comparing DeviceNumber.
  EXPECT_EQ(number.DeviceNumber, 16u);
  EXPECT_EQ(number.PartitionNumber, 2u);

  EXPECT_EQ(io.Open("/dev/sdz", &error), kInvalidHandle);
  // ENOENT stands for a path that no section names. A listed disk with Present=0 gives ENXIO
  // instead.
  EXPECT_EQ(error, ENOENT);
  for (Handle h : {sdb, sdd, sda, sdb2}) io.Close(h);
  // The failed open of /dev/sdz must not have left a handle behind, so four closes bring the count
  // to zero.
  EXPECT_EQ(platform.Machine().OpenHandleCount(), 0u);
}

TEST_F(SimPlatformTest, PresentZeroIsListedButCannotBeOpened) {
  SimPlatform platform(Write("[Disk0]\nVid=3A7C\nDevicePath=/dev/sdb\nPresent=0\nVolumes=sdb1\n"));
  EXPECT_EQ(Paths(platform.Database().ListUsbDisks(24)), std::vector<std::string>{"/dev/sdb"});
  int error = 0;
  EXPECT_EQ(platform.Io().Open("/dev/sdb", &error), kInvalidHandle);
  EXPECT_EQ(error, ENXIO);
  bool gone = false;
  EXPECT_EQ(platform.Volumes().OpenExclusive("sdb1", &gone), kInvalidHandle);
  // A volume on an absent disk counts as gone, which callers can tell from one that is there but
  // mounted or held.
  EXPECT_TRUE(gone);
}

TEST_F(SimPlatformTest, MissingOrGarbageFileIsAMachineWithoutDisks) {
  // Five kinds of unusable input: no file, binary bytes, a directory, an empty path and a file
  // above 2 MiB. The garbage is built with an explicit length of 7 because its first byte is NUL
  // and would otherwise end the string at once. The huge file begins with two valid sections, yet
  // none of its disks may show up.
  for (const std::string& path :
       {m_dir / "absent.ini", m_dir.Write("garbage.ini", std::string("\x00\xff\x13[[=\n", 7)), m_dir.Path().string(),
        std::string(), m_dir.Write("huge.ini", kTwoDisks + std::string(2 << 20, ';'))}) {
    SimPlatform platform(path);
    EXPECT_TRUE(platform.Database().ListUsbDisks(24).empty()) << path;
    EXPECT_TRUE(platform.Volumes().ListVolumes().empty()) << path;
    // 255 is the answer whenever the file gives no usable power status.
    EXPECT_EQ(platform.Power().AcLineStatus(), 255) << path;
    EXPECT_EQ(platform.Io().Open("/dev/sdb", nullptr), kInvalidHandle) << path;
  }
  // The factory behaves the same way.
  std::unique_ptr<Platform> platform = CreateSimulatedPlatform(m_dir / "absent.ini");
  ASSERT_NE(platform, nullptr);
  EXPECT_TRUE(platform->IsSimulated());
  EXPECT_TRUE(platform->Database().ListUsbDisks(24).empty());
}

TEST_F(SimPlatformTest, RewritingTheFilePlugsAndUnplugsDrives) {
  std::string path = Write(kTwoDisks);
  SimPlatform platform(path);
  EXPECT_EQ(Paths(platform.Database().ListUsbDisks(24)), (std::vector<std::string>{"/dev/sdb", "/dev/sdc"}));
  Handle sdc = platform.Io().Open("/dev/sdc", nullptr);
  ASSERT_NE(sdc, kInvalidHandle);

  // Same size, same inode, same second: only the content tells.
  std::string unplugged = kTwoDisks;
  // Both paths are 8 characters long, so the file keeps its size and a check of size or time stamp
  // could miss the change.
  unplugged.replace(unplugged.find("/dev/sdc"), 8, "/dev/sde");
  Write(unplugged);
  // No reload is called for: the query itself has to notice the new content.
  EXPECT_EQ(Paths(platform.Database().ListUsbDisks(24)), (std::vector<std::string>{"/dev/sdb", "/dev/sde"}));
  // The handle of the unplugged disk fails like one of a removed device.
  uint8_t buffer[512];
  ScsiRequest identify = Identify(buffer);
  ScsiResult result = platform.Io().SendScsi(sdc, identify);
  EXPECT_TRUE(result.requestFailed);
  // A handle that outlived its disk gets ENODEV as a failed request, not as a SCSI status.
  EXPECT_EQ(result.error, ENODEV);
  STORAGE_DEVICE_NUMBER number{};
  EXPECT_FALSE(platform.Io().GetDeviceNumber(sdc, &number));
  platform.Io().Close(sdc);

  // Losing the file unplugs every disk but does not end the platform: once a file is back under
  // the same path, the next query reads it.
  std::filesystem::remove(path);
  EXPECT_TRUE(platform.Database().ListUsbDisks(24).empty());
  Write("[Disk0]\nDevicePath=/dev/sdf\n");
  EXPECT_EQ(Paths(platform.Database().ListUsbDisks(24)), std::vector<std::string>{"/dev/sdf"});
}

TEST_F(SimPlatformTest, DownloadStateSurvivesARereadThatLeavesTheDiskAlone) {
  std::string path = Write(kTwoDisks);
  SimPlatform platform(path);
  Handle sdb = platform.Io().Open("/dev/sdb", nullptr);
  std::vector<uint8_t> image(512);
  // One block at offset 0 is enough to move this drive from 0102 to 0105, as its section sets no
  // ImageBlocks.
  ScsiRequest segment = Segment(image.data(), 1, 0);
  ASSERT_EQ(platform.Io().SendScsi(sdb, segment).scsiStatus, 0);
  EXPECT_EQ(platform.Machine().DriveRevision("/dev/sdb"), "0105");
  ASSERT_TRUE(platform.Volumes().Unmount("sdb1"));

  Write(std::string(kTwoDisks) + "\n[Power]\nACLineStatus=0\n");
  // Proves that the new file was read, since the status was not set before. Without this the
  // checks below could pass on the old state alone.
  EXPECT_EQ(platform.Power().AcLineStatus(), 0);
  EXPECT_EQ(platform.Machine().DriveRevision("/dev/sdb"), "0105");
  // sdb1 is still listed under Mounted in the file. The unmount done at run time wins as long as
  // the disk's section stays the same.
  EXPECT_FALSE(platform.Machine().IsMounted("sdb1"));
  uint8_t buffer[512];
  ScsiRequest identify = Identify(buffer);
  EXPECT_EQ(platform.Io().SendScsi(sdb, identify).scsiStatus, 0) << "the handle stays valid";

  // Changing the disk's own section is a new drive.
  std::string changed = kTwoDisks;
  // The search cannot hit NewRevision, whose value is 0105. Changing one digit of the section is
  // enough to make it another drive.
  changed.replace(changed.find("Revision=0102"), 13, "Revision=0103");
  Write(changed);
  // Both the downloaded revision and the unmount are dropped, and the state starts again from the
  // file.
  EXPECT_EQ(platform.Machine().DriveRevision("/dev/sdb"), "0103");
  EXPECT_TRUE(platform.Machine().IsMounted("sdb1"));
  platform.Io().Close(sdb);
}

TEST_F(SimPlatformTest, DetachedDriveLeavesTheDatabaseAndFailsItsHandles) {
  SimPlatform platform(Write("[Disk0]\nVid=3A7C\nDevicePath=/dev/sdb\nDetachAfterSegment=1\nVolumes=sdb1\n"));
  Handle sdb = platform.Io().Open("/dev/sdb", nullptr);
  std::vector<uint8_t> image(128 * 512);
  ScsiRequest segment = Segment(image.data(), 128, 0);
  // The segment that triggers the detach still completes with status 0; the drive is gone only
  // afterwards.
  ASSERT_EQ(platform.Io().SendScsi(sdb, segment).scsiStatus, 0);
  EXPECT_TRUE(platform.Database().ListUsbDisks(24).empty());
  EXPECT_TRUE(platform.Volumes().ListVolumes().empty());
  // Continues at block 128, right behind the first segment, so it is the missing drive that fails
  // it and not a gap in the offsets.
  ScsiRequest again = Segment(image.data(), 128, 128);
  ScsiResult result = platform.Io().SendScsi(sdb, again);
  EXPECT_TRUE(result.requestFailed);
  EXPECT_FALSE(platform.Io().IsUsbBus(sdb));
  int error = 0;
  EXPECT_EQ(platform.Io().Open("/dev/sdb", &error), kInvalidHandle);
  // After a detach the path is unknown, hence ENOENT, unlike the ENXIO of a disk with Present=0.
  EXPECT_EQ(error, ENOENT);
  platform.Io().Close(sdb);
}

TEST_F(SimPlatformTest, VolumesCarryTheirDisksNumber) {
  SimPlatform platform(Write(kTwoDisks));
  std::vector<VolumeRecord> volumes = platform.Volumes().ListVolumes();
  // Volumes come in section order and, within a disk, in the order of its Volumes key.
  ASSERT_EQ(volumes.size(), 3u);
  EXPECT_EQ(volumes[0].name, "sdb1");
  EXPECT_EQ(volumes[1].name, "sdb2");
  EXPECT_EQ(volumes[2].name, "sdc");
  EXPECT_EQ(volumes[0].number.DeviceType, 8u);
  EXPECT_EQ(volumes[0].number.DeviceNumber, 16u);
  EXPECT_EQ(volumes[0].number.PartitionNumber, 1u);
  EXPECT_EQ(volumes[1].number.PartitionNumber, 2u);
  EXPECT_EQ(volumes[2].number.DeviceNumber, 32u);
  EXPECT_EQ(volumes[2].number.PartitionNumber, 0u) << "a filesystem on the whole disk";
}

TEST_F(SimPlatformTest, MountedVolumeMustBeUnmountedBeforeItIsHeld) {
  SimPlatform platform(Write(kTwoDisks));
  IVolumes& volumes = platform.Volumes();
  // Starts as true so that the refusal must clear it: the volume exists and is merely mounted. The
  // caller can then unmount and try again.
  bool gone = true;
  EXPECT_EQ(volumes.OpenExclusive("sdb1", &gone), kInvalidHandle);
  EXPECT_FALSE(gone);
  EXPECT_TRUE(volumes.Unmount("sdb1"));
  EXPECT_FALSE(platform.Machine().IsMounted("sdb1"));
  Handle held = volumes.OpenExclusive("sdb1", &gone);
  ASSERT_NE(held, kInvalidHandle);
  EXPECT_TRUE(platform.Machine().IsHeldExclusively("sdb1"));
  // The volume is unmounted by now, so only the handle still held can be the reason for this
  // refusal.
  EXPECT_EQ(volumes.OpenExclusive("sdb1", &gone), kInvalidHandle) << "one exclusive holder";
  // An unmounted volume needs no unmount.
  EXPECT_TRUE(volumes.Unmount("sdb2"));
  Handle sdb2 = volumes.OpenExclusive("sdb2", &gone);
  EXPECT_NE(sdb2, kInvalidHandle);
  volumes.Close(held);
  volumes.Close(sdb2);
  // Closing the handle is what ends the exclusive hold.
  EXPECT_FALSE(platform.Machine().IsHeldExclusively("sdb1"));
  volumes.NotifyChange("sdb1");
  volumes.NotifyChange("sdb2");
  EXPECT_EQ(platform.Machine().ChangeNotifications(), (std::vector<std::string>{"sdb1", "sdb2"}));
  EXPECT_EQ(volumes.OpenExclusive("sdx9", &gone), kInvalidHandle);
  EXPECT_TRUE(gone);
  EXPECT_TRUE(volumes.Unmount("sdx9")) << "nothing is mounted on a volume that is not there";
}

TEST_F(SimPlatformTest, BusyVolumeRefusesUnmount) {
  SimPlatform platform(Write(kTwoDisks));
  // BusyVolumes makes the unmount fail, and the volume has to stay mounted. It can then not be
  // held either, and gone stays false because the volume is still there.
  EXPECT_FALSE(platform.Volumes().Unmount("sdc"));
  EXPECT_TRUE(platform.Machine().IsMounted("sdc"));
  bool gone = true;
  EXPECT_EQ(platform.Volumes().OpenExclusive("sdc", &gone), kInvalidHandle);
  EXPECT_FALSE(gone);
}

TEST_F(SimPlatformTest, PowerStatus) {
  struct Case {
    const char* text;
    int expected;
  };
  // Only 0 and 1 are taken over as they are. An unknown number, a word and a missing section all
  // end as 255.
  for (const Case& c : {Case{"[Power]\nACLineStatus=0\n", 0}, Case{"[Power]\nACLineStatus=1\n", 1},
                        Case{"[Power]\nACLineStatus=255\n", 255}, Case{"[Power]\nACLineStatus=7\n", 255},
                        Case{"[Power]\nACLineStatus=mains\n", 255}, Case{"[Disk0]\nDevicePath=/dev/sdb\n", 255}}) {
    // Four of the cases expect 255 and so share one file name. That is harmless, as each case
    // writes its text before it creates its own platform.
    SimPlatform platform(m_dir.Write(std::string("power") + std::to_string(c.expected) + ".ini", c.text));
    EXPECT_EQ(platform.Power().AcLineStatus(), c.expected) << c.text;
  }
}

TEST_F(SimPlatformTest, EveryBlockIsLoggedWithPathBytesAndLength) {
  std::string logPath = m_dir / "commands.log";
  // The variable is needed only while the factory runs. It is removed right after so that other
  // tests do not write to this log, and the commands sent later are still recorded.
  setenv("COBALTIX_SIMULATION_LOG", logPath.c_str(), 1);
  std::unique_ptr<Platform> platform = CreateSimulatedPlatform(Write(kTwoDisks));
  unsetenv("COBALTIX_SIMULATION_LOG");
  // The factory returns the plain interface, while the command log belongs to the simulation.
  // Casting to a reference throws if the factory ever returns another type.
  auto& sim = dynamic_cast<SimPlatform&>(*platform);

  Handle sdb = platform->Io().Open("/dev/sdb", nullptr);
  uint8_t buffer[512];
  ScsiRequest identify = Identify(buffer);
  platform->Io().SendScsi(sdb, identify);
  std::vector<uint8_t> image(240 * 512 + 512);
  // 241 blocks are 123392 bytes, one block more than the default limit of 122880, which is 240
  // blocks. The image is exactly as long as the request.
  ScsiRequest tooLarge = Segment(image.data(), 241, 0);
  EXPECT_TRUE(platform->Io().SendScsi(sdb, tooLarge).requestFailed) << "above MaxTransferBytes";
  platform->Io().Close(sdb);

  // Commands are logged before or regardless of their outcome, so the refused one appears too.
  // Each line holds path, CDB in hex and data length, split by tabs; F1 is the 241 blocks.
  EXPECT_EQ(test::ReadFile(logPath),
            "/dev/sdb\tA1 08 0E 00 01 00 00 00 00 EC 00 00\t512\n"
            "/dev/sdb\t85 0B 06 00 03 00 F1 00 00 00 00 00 00 E0 92 00\t123392\n");
  std::vector<SimCommandRecord> log = sim.CommandLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].devicePath, "/dev/sdb");
  EXPECT_EQ(log[0].cdb, (std::vector<uint8_t>{0xA1, 0x08, 0x0E, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xEC, 0x00, 0x00}));
  EXPECT_EQ(log[0].dataLength, 512u);
  sim.Machine().ClearCommandLog();
  EXPECT_TRUE(sim.CommandLog().empty());
}

TEST_F(SimPlatformTest, DemoSimulationOffersOneUpdatableDrive) {
  SimPlatform platform(std::string(COBALTIX_SOURCE_DIR) + "/examples/simulation/demo.ini");
  std::vector<UsbDiskRecord> disks = platform.Database().ListUsbDisks(24);
  ASSERT_EQ(disks.size(), 3u);
  EXPECT_EQ(disks[0].vid, 0x3A7C);
  EXPECT_EQ(disks[0].pid, 0x2001);
  EXPECT_EQ(disks[0].friendlyName, "VALDREN Orlet Portable USB Device");
  EXPECT_NE(disks[1].vid, 0x3A7C);
  EXPECT_EQ(platform.Power().AcLineStatus(), 1);

  IDeviceIo& io = platform.Io();
  Handle reader = io.Open(disks[2].devicePath, nullptr);
  bool removable = false;
  ASSERT_TRUE(io.GetRemovableMedia(reader, &removable));
  EXPECT_TRUE(removable);
  io.Close(reader);

  EXPECT_TRUE(platform.Machine().IsMounted("sdb1"));
  EXPECT_TRUE(platform.Machine().IsMounted("sdb2"));
  // The catalogue's 256 KiB image in 64 KiB segments brings revision 0105.
  Handle sdb = io.Open("/dev/sdb", nullptr);
  std::vector<uint8_t> image(128 * 512);
  for (uint8_t segment = 0; segment < 4; ++segment) {
    // The offsets are 0, 128, 256 and 384 blocks. The cast keeps the low byte, giving 00, 80, 00
    // and 80 in hex.
    ScsiRequest r = Segment(image.data(), 128, static_cast<uint8_t>(segment * 128));
    // Adds the high byte of the offset: 0, 0, 1 and 1. Without it the third segment would claim
    // offset 0 again.
    r.cdb[12] = static_cast<uint8_t>((segment * 128) >> 8);
    ASSERT_EQ(io.SendScsi(sdb, r).scsiStatus, 0);
  }
  uint8_t identify[512];
  ScsiRequest r = Identify(identify);
  ASSERT_EQ(io.SendScsi(sdb, r).scsiStatus, 0);
  // ATA strings store each pair of characters swapped, so 01 05 reads as 10 50. The firmware
  // revision starts at byte 46 of the IDENTIFY data.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(identify) + 46, 4), "1050") << "0105, byte-swapped";
  io.Close(sdb);
}

TEST_F(SimPlatformTest, WorkerSendsWhileAnotherThreadPollsAndTheFileChanges) {
  std::string path = Write(kTwoDisks);
  SimPlatform platform(path);
  Handle sdb = platform.Io().Open("/dev/sdb", nullptr);
  // The worker only counts its failures; the check is made on the main thread after the join.
  std::atomic<int> failures{0};
  std::thread worker([&] {
    uint8_t buffer[512];
    for (int i = 0; i < 300; ++i) {
      ScsiRequest r = Identify(buffer);
      if (platform.Io().SendScsi(sdb, r).scsiStatus != 0) ++failures;
    }
  });
  for (int i = 0; i < 300; ++i) {
    // The results are not looked at. The calls are there to reread the file while the worker is
    // sending.
    platform.Database().ListUsbDisks(24);
    platform.Volumes().ListVolumes();
    // Written anew and renamed over the old file, so the worker never reads half of it.
    if (i % 50 == 0) {
      // Happens six times, for i from 0 to 250. The added text is a comment line, so the content
      // differs while the disk sections stay equal and the worker's handle remains valid.
      std::string next = m_dir.Write("sim.ini.new", std::string(kTwoDisks) + "; poll " + std::to_string(i) + "\n");
      std::filesystem::rename(next, path);
    }
  }
  // Must come before the checks and before the platform goes out of scope, as the worker uses both
  // by reference.
  worker.join();
  EXPECT_EQ(failures.load(), 0);
  // Exactly one record per command: rereading the file must neither drop nor repeat any, and
  // polling adds none.
  EXPECT_EQ(platform.CommandLog().size(), 300u);
  platform.Io().Close(sdb);
}

}  // namespace
}  // namespace cobaltix
