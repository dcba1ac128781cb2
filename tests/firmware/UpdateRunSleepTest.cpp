// The update run keeps the computer awake from the lock to the release: a simulated drive
// with the real sleep inhibitor, against a fake logind on a private system bus.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "device/DriveEnumeration.h"
#include "firmware/CUpdateRun.h"
#include "platform/linux/LinuxSleepInhibitor.h"
#include "platform/sim/SimPlatform.h"
#include "tests/firmware/SimulationText.h"
#include "tests/support/CiSkip.h"
#include "tests/support/FakeLogind.h"
#include "tests/support/SystemBusAddress.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

using namespace std::chrono_literals;
using test::FakeLogind;

// The simulated machine, except that sleep is blocked through the real system bus.
class SimWithLogind : public Platform {
 public:
  explicit SimWithLogind(const std::string& simulation) : m_sim(simulation) {}
  IDeviceIo& Io() override { return m_sim.Io(); }
  IDeviceDatabase& Database() override { return m_sim.Database(); }
  IVolumes& Volumes() override { return m_sim.Volumes(); }
  IPower& Power() override { return m_sim.Power(); }
  IClock& Clock() override { return m_sim.Clock(); }
  ISleepInhibitor& SleepInhibitor() override { return m_inhibitor; }
  bool IsSimulated() const override { return true; }
  SimMachine& Machine() { return m_sim.Machine(); }

 private:
  SimPlatform m_sim;
  LinuxSleepInhibitor m_inhibitor;
};

class UpdateRunSleepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FakeLogind::Available())
      COBALTIX_SKIP_OUTSIDE_CI("dbus-daemon, dbus-send or python3-dbusmock is not installed");
    if (!CSdBusApi::Instance().IsLoaded()) COBALTIX_SKIP_OUTSIDE_CI("libsystemd.so.0 is not installed");
  }
  // Scans a slow drive (four segments of 100 ms) as the check before an update does.
  void Scan(const std::string& busAddress) {
    test::SystemBusAddress::Use(busAddress);
    m_platform = std::make_unique<SimWithLogind>(
        m_dir.Write("sim.ini", test::SupportedDriveSimulation("ImageBlocks=512\nSegmentDelayMs=100\n")));
    VolumeTable volumes;
    std::vector<DEVICE_INFO> devices;
    EnumDevices(*m_platform, volumes, devices);
    ASSERT_EQ(devices.size(), 1u);
    m_device = devices.front();
  }

  test::TempDir m_dir;
  std::string m_image = m_dir.Write("Firmware/ORLET2T_0105.bin", std::string(256 * 1024, '\x21'));
  std::unique_ptr<SimWithLogind> m_platform;
  DEVICE_INFO m_device{};
  test::SystemBusAddress m_bus;
};

TEST_F(UpdateRunSleepTest, InhibitorHeldWhileTheImageIsWrittenAndReleasedAfter) {
  FakeLogind logind;
  ASSERT_TRUE(logind.Ready());
  Scan(logind.Address());
  CUpdateRun run(*m_platform);
  std::string whileWriting;
  const UpdateResult result = run.RunAll(m_device, m_image, 20ms, [&] {
    if (whileWriting.empty() && run.BytesSent() > 0) whileWriting = logind.Inhibitors();
  });
  EXPECT_EQ(result.outcome, UpdateOutcome::kUpdated) << result.detail;
  EXPECT_EQ(result.detail.find(kTextSleepNotBlocked), std::string::npos) << result.detail;
  for (const char* field : {kInhibitWhat, kInhibitWho, kInhibitWhy, kInhibitMode}) {
    EXPECT_NE(whileWriting.find(std::string("\"") + field + "\""), std::string::npos) << field << " in\n"
                                                                                      << whileWriting;
  }
  EXPECT_TRUE(logind.WaitForInhibitors(kInhibitWho, false)) << logind.Inhibitors();
}

// A container or another init system: the update goes on and says that sleep was not blocked.
TEST_F(UpdateRunSleepTest, WithoutLogindTheUpdateGoesOnAndSaysSo) {
  FakeLogind busOnly(false);
  ASSERT_TRUE(busOnly.Ready());
  Scan(busOnly.Address());
  CUpdateRun run(*m_platform);
  const UpdateResult result = run.RunAll(m_device, m_image, 20ms, nullptr);
  EXPECT_EQ(result.outcome, UpdateOutcome::kUpdated) << result.detail;
  EXPECT_EQ(result.newRevision, test::kSimNewRevision);
  EXPECT_NE(result.detail.find(kTextSleepNotBlocked), std::string::npos) << result.detail;
}

}  // namespace
}  // namespace cobaltix
