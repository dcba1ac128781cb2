// Reading the simulation file: every key, its defaults and what garbage turns into.
#include "platform/sim/SimulationFile.h"

#include <gtest/gtest.h>

namespace cobaltix {
namespace {

TEST(SimulationFile, ReadsEveryKey) {
  // Most values differ from the defaults, so a key that is not read shows up. Bus, Removable,
  // Present and Sat are given their default values here; the next test sets other ones.
  SimulationConfig config = SimulationFile::Parse(R"(
[Disk0]
Vid=3a7c
Pid=2001
FriendlyName="VALDREN Orlet Portable USB Device"
DevicePath=/dev/sdb
Bus=usb
Removable=0
Present=1
Sat=1
Model=VALDREN ORLET-2T
Revision=0102
Volumes=sdb1, sdb2
Mounted=sdb1
BusyVolumes=sdb2
MaxTransferBytes=65536
MaxSegmentBlocks=64
RejectSegment=3
NewRevision=0105
IdentifyAfterDownload=0
DetachAfterSegment=5
ImageBlocks=512
ImageSha256=9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08
AbandonOnInterrupt=1

[Power]
ACLineStatus=1
)");
  ASSERT_EQ(config.disks.size(), 1u);
  const SimDiskConfig& d = config.disks[0];
  EXPECT_EQ(d.vid, 0x3A7C);
  EXPECT_EQ(d.pid, 0x2001);
  // The quotes around the value are removed.
  EXPECT_EQ(d.friendlyName, "VALDREN Orlet Portable USB Device");
  EXPECT_EQ(d.devicePath, "/dev/sdb");
  EXPECT_TRUE(d.usbBus);
  EXPECT_FALSE(d.removable);
  EXPECT_TRUE(d.present);
  EXPECT_TRUE(d.sat);
  EXPECT_EQ(d.model, "VALDREN ORLET-2T");
  EXPECT_EQ(d.revision, "0102");
  // The blank after the comma is not part of the second name.
  EXPECT_EQ(d.volumes, (std::vector<std::string>{"sdb1", "sdb2"}));
  EXPECT_EQ(d.mounted, std::vector<std::string>{"sdb1"});
  EXPECT_EQ(d.busyVolumes, std::vector<std::string>{"sdb2"});
  EXPECT_EQ(d.maxTransferBytes, 65536u);
  EXPECT_EQ(d.maxSegmentBlocks, 64u);
  EXPECT_EQ(d.rejectSegment, 3u);
  EXPECT_EQ(d.newRevision, "0105");
  EXPECT_FALSE(d.identifyAfterDownload);
  EXPECT_EQ(d.detachAfterSegment, 5u);
  EXPECT_EQ(d.imageBlocks, 512u);
  // As SHA-256 prints a digest, whatever case the file uses.
  EXPECT_EQ(d.imageSha256, "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
  EXPECT_TRUE(d.abandonOnInterrupt);
  EXPECT_EQ(config.acLineStatus, 1);
}

TEST(SimulationFile, DefaultsAndGarbageValues) {
  // The first disk has nothing but a path and so shows the defaults. The second has one unusable
  // or unusual value per key.
  SimulationConfig config = SimulationFile::Parse(
      "[Disk0]\nDevicePath=/dev/sdb\n"
      "[Disk1]\nDevicePath=/dev/sdc\nVid=xyz\nPid=12345\nBus=ATA\nSat=no\nMaxTransferBytes=lots\n"
      "MaxSegmentBlocks=-1\nPresent=0\nRemovable=1\n");
  ASSERT_EQ(config.disks.size(), 2u);
  const SimDiskConfig& a = config.disks[0];
  EXPECT_EQ(a.vid, 0);
  EXPECT_TRUE(a.usbBus);
  EXPECT_TRUE(a.present);
  EXPECT_TRUE(a.sat);
  EXPECT_FALSE(a.removable);
  // 240 blocks of 512 bytes.
  EXPECT_EQ(a.maxTransferBytes, 122880u);
  EXPECT_EQ(a.maxSegmentBlocks, 128u);
  EXPECT_EQ(a.rejectSegment, 0u);
  EXPECT_EQ(a.detachAfterSegment, 0u);
  EXPECT_EQ(a.imageBlocks, 0u);
  EXPECT_TRUE(a.imageSha256.empty());
  EXPECT_TRUE(a.identifyAfterDownload);
  EXPECT_FALSE(a.abandonOnInterrupt);
  EXPECT_TRUE(a.newRevision.empty());
  EXPECT_EQ(config.acLineStatus, 255);

  const SimDiskConfig& b = config.disks[1];
  EXPECT_EQ(b.vid, 0) << "not hex";
  // Too large a value is held at the maximum and not cut to its low digits, which would give
  // 0x2345.
  EXPECT_EQ(b.pid, 0xFFFF) << "five hex digits do not fit";
  // Bus=ATA is understood in capitals as well.
  EXPECT_FALSE(b.usbBus);
  EXPECT_TRUE(b.sat) << "not a number: default";
  EXPECT_EQ(b.maxTransferBytes, 122880u);
  // A negative number falls back to the default of 128; it must not wrap round to a huge unsigned
  // limit.
  EXPECT_EQ(b.maxSegmentBlocks, 128u);
  EXPECT_FALSE(b.present);
  EXPECT_TRUE(b.removable);
}

TEST(SimulationFile, SectionsInIndexOrderAndDisksWithoutPathLeftOut) {
  // Disk10 stands first in the text but must come after disk2, so sections are ordered by number.
  // The name matches in lower case too. Disk3 has no path, DiskX no number, and Disk999 is left
  // out despite having both, so the index has an upper bound.
  SimulationConfig config = SimulationFile::Parse(
      "[Disk10]\nDevicePath=/dev/sdk\n[disk2]\nDevicePath=/dev/sdc\n[Disk3]\nVid=3A7C\n"
      "[DiskX]\nDevicePath=/dev/sdx\n[Disk999]\nDevicePath=/dev/sdy\n[Other]\nDevicePath=/dev/sdz\n");
  ASSERT_EQ(config.disks.size(), 2u);
  EXPECT_EQ(config.disks[0].devicePath, "/dev/sdc");
  EXPECT_EQ(config.disks[0].index, 2u);
  EXPECT_EQ(config.disks[1].devicePath, "/dev/sdk");

  // A reader that lets the kernel name the disk keeps the section without a path.
  config = SimulationFile::Parse("[Disk3]\nVid=3A7C\n[Disk4]\nDevicePath=/dev/sdd\n",
                                 SimulationFile::DevicePaths::kOptional);
  // With optional paths Disk3 is kept, and its empty path is for the caller to fill.
  ASSERT_EQ(config.disks.size(), 2u);
  EXPECT_EQ(config.disks[0].index, 3u);
  EXPECT_EQ(config.disks[0].vid, 0x3A7C);
}

TEST(SimulationFile, BinaryGarbageGivesNoDisks) {
  std::string garbage;
  // 131 is odd, so the low byte runs through all 256 values, sixteen times over. NUL, brackets,
  // equals signs and line feeds are thus all among them, and the text is the same on every run.
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 131) & 0xFF);
  SimulationConfig config = SimulationFile::Parse(garbage);
  EXPECT_TRUE(config.disks.empty());
  EXPECT_EQ(config.acLineStatus, 255);
}

}  // namespace
}  // namespace cobaltix
