// The real SG_IO path against a kernel block device that does not speak SCSI: a loop device.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <cstring>

#include "common/StatusCodes.h"
#include "device/CAtaDevice.h"
#include "platform/linux/LinuxDeviceIo.h"
#include "tests/support/CiSkip.h"
#include "tests/support/LoopBackedDisk.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

// Gives each test its own disk image attached to a loop device. Attaching one normally needs root,
// so SetUp checks that the disk is available before a test body runs.
class LoopDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!m_disk.Available()) COBALTIX_SKIP_OUTSIDE_CI("skipped: " << m_disk.Reason());
  }
  test::TempDir m_dir;
  // Declared after m_dir because its path is built from it; it is also destroyed first, before the
  // folder that holds the image. The size is 1 MiB: an empty disk would not be reported as fixed
  // media.
  test::LoopBackedDisk m_disk{m_dir / "disk.img", 1 << 20};
};

TEST_F(LoopDevice, IdentifyReturnsAStatusCodeWithoutCrashing) {
  LinuxDeviceIo io;
  CAtaDevice device(io);
  ASSERT_EQ(device.Open(m_disk.Path()), status::kSuccess);
  EXPECT_EQ(device.Transport(), AtaTransport::kDirect);
  uint8_t identify[512];
  // A filler that shows whether a failed Identify wrote to the caller's buffer.
  std::memset(identify, 0xAA, sizeof identify);
  const DeviceResult result = device.Identify(identify);
  EXPECT_EQ(result, status::kPassThroughFailed);
  // Nothing reached a device, so nothing was copied back.
  for (uint8_t b : identify) ASSERT_EQ(b, 0xAA);
  EXPECT_EQ(device.StandbyImmediate(), status::kPassThroughFailed);
  EXPECT_EQ(device.Close(), status::kSuccess);
}

TEST_F(LoopDevice, SysfsFactsOfARealDisk) {
  LinuxDeviceIo io;
  int error = 0;
  const Handle h = io.Open(m_disk.Path(), &error);
  ASSERT_NE(h, kInvalidHandle) << std::strerror(error);
  EXPECT_FALSE(io.IsUsbBus(h));
  STORAGE_DEVICE_NUMBER number{};
  ASSERT_TRUE(io.GetDeviceNumber(h, &number));
  EXPECT_EQ(number.DeviceType, 7u);  // the loop driver's major
  EXPECT_EQ(number.PartitionNumber, 0u);
  uint32_t media = 0;
  ASSERT_TRUE(io.GetMediaType(h, &media));
  EXPECT_EQ(media, kMediaFixed);
  // Starts as true so that the expected false must have been written.
  bool removable = true;
  ASSERT_TRUE(io.GetRemovableMedia(h, &removable));
  EXPECT_FALSE(removable);
  io.Close(h);
}

}  // namespace
}  // namespace cobaltix
