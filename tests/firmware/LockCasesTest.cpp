// What the update locks, on the simulated machine: the disk's volumes as they are at lock
// time (whatever the scan saw), and nothing written unless every one of them is held. A drive
// changed or swapped after the check is UpdateRunTest's ChangedDrive table.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/StatusCodes.h"
#include "device/DriveEnumeration.h"
#include "firmware/CUpdateRun.h"
#include "platform/sim/SimPlatform.h"
#include "tests/support/AtaCommandLog.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

using namespace std::chrono_literals;

// The volume keys of /dev/sdb's section.
struct VolumeState {
  std::string volumes;
  std::string mounted;
  std::string busy = {};  // cases leave these out when nothing is busy or stacked
  std::string holders = {};
};

std::string Simulation(const VolumeState& v, const std::string& extra = {}) {
  return "[Disk0]\nVid=3A7C\nPid=2001\nFriendlyName=VALDREN Orlet Portable USB Device\nDevicePath=/dev/sdb\n"
         "Model=VALDREN ORLET-2T\nRevision=0102\nNewRevision=0105\nImageBlocks=512\nVolumes=" +
         v.volumes + "\nMounted=" + v.mounted + "\nBusyVolumes=" + v.busy + "\nHolders=" + v.holders + "\n" + extra +
         "[Power]\nACLineStatus=1\n";
}

size_t Downloads(const std::vector<SimCommandRecord>& log) {
  return test::CountAtaCommands(log, test::kAtaDownloadMicrocode);
}

// The volumes the log shows as held, in order.
std::vector<std::string> Held(const std::vector<std::string>& volumeLog) {
  std::vector<std::string> held;
  for (const std::string& line : volumeLog) {
    if (line.size() > 5 && line.compare(line.size() - 5, 5, "\tHOLD") == 0)
      held.push_back(line.substr(5, line.size() - 10));
  }
  return held;
}

class LockCases : public ::testing::Test {
 protected:
  // Scans the machine as the check before an update does.
  void Scan(const std::string& simulation) {
    m_path = m_dir.Write("sim.ini", simulation);
    m_platform = std::make_unique<SimPlatform>(m_path);
    VolumeTable table;
    std::vector<DEVICE_INFO> devices;
    EnumDevices(*m_platform, table, devices);
    ASSERT_EQ(devices.size(), 1u);
    m_device = devices.front();
  }
  // The machine changes between the check and the lock (the user waits at the question).
  void Change(const std::string& simulation) {
    std::this_thread::sleep_for(10ms);  // told apart by time stamps: wait out a coarse clock
    m_dir.Write("sim.ini", simulation);
  }
  UpdateResult Update() {
    CUpdateRun run(*m_platform);
    return run.RunAll(m_device, m_image, 1ms, nullptr);
  }

  test::TempDir m_dir;
  std::string m_path;
  std::string m_image = m_dir.Write("Firmware/ORLET2T_0105.bin", std::string(256 * 1024, '\x21'));
  std::unique_ptr<SimPlatform> m_platform;
  DEVICE_INFO m_device{};
};

struct LockCase {
  const char* name;
  VolumeState atScan;
  VolumeState atLock;
  UpdateOutcome outcome;
  std::vector<std::string> held;  // in the order they were held
  const char* detail;             // start of the detail of a refusal
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

const LockCase kLockCases[] = {
    {"partition_1", {"sdb1", "sdb1"}, {"sdb1", "sdb1"}, UpdateOutcome::kUpdated, {"sdb1"}, ""},
    // 32 and beyond are past the scan's mask; the lock takes them all the same.
    {"partitions_1_32_33_47",
     {"sdb1,sdb32,sdb33,sdb47", "sdb1,sdb32,sdb33,sdb47"},
     {"sdb1,sdb32,sdb33,sdb47", "sdb1,sdb32,sdb33,sdb47"},
     UpdateOutcome::kUpdated,
     {"sdb1", "sdb32", "sdb33", "sdb47"},
     ""},
    {"partition_mounted_after_the_scan",
     {"sdb1", "sdb1"},
     {"sdb1,sdb2", "sdb1,sdb2"},
     UpdateOutcome::kUpdated,
     {"sdb1", "sdb2"},
     ""},
    {"whole_disk_mounted_after_the_scan", {"", ""}, {"sdb", "sdb"}, UpdateOutcome::kUpdated, {"sdb"}, ""},
    {"volume_gone_after_the_scan", {"sdb1,sdb2", "sdb1,sdb2"}, {"sdb1", "sdb1"}, UpdateOutcome::kUpdated, {"sdb1"}, ""},
    {"stack_on_a_partition",
     {"sdb1,sdb2", "sdb1"},
     {"sdb1,sdb2", "sdb1", "", "sdb2:dm-0"},
     UpdateOutcome::kLockFailed,
     {},
     "sdb2: part of a device-mapper, md or LVM stack (held by dm-0)"},
    {"busy_partition",
     {"sdb1,sdb2", "sdb1,sdb2"},
     {"sdb1,sdb2", "sdb1,sdb2", "sdb2"},
     UpdateOutcome::kLockFailed,
     {"sdb1"},
     "sdb2: still mounted"},
};

class LockCaseTable : public LockCases, public ::testing::WithParamInterface<LockCase> {};

TEST_P(LockCaseTable, HoldsWhatIsThereAtLockTimeOrWritesNothing) {
  const LockCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Scan(Simulation(c.atScan)));
  Change(Simulation(c.atLock));
  const UpdateResult result = Update();
  SimMachine& machine = m_platform->Machine();
  EXPECT_EQ(result.outcome, c.outcome) << result.detail;
  EXPECT_EQ(Held(machine.VolumeLog()), c.held);
  if (c.outcome == UpdateOutcome::kUpdated) {
    EXPECT_EQ(Downloads(machine.CommandLog()), 4u);
  } else {
    EXPECT_EQ(result.code, ToInt(status::kVolumeLockFailed));
    EXPECT_EQ(result.detail.rfind(c.detail, 0), 0u) << result.detail;
    EXPECT_EQ(Downloads(machine.CommandLog()), 0u);
  }
  // Everything given back, and every volume touched announced afresh.
  EXPECT_EQ(machine.OpenHandleCount(), 0u);
  for (const std::string& v : c.held) {
    EXPECT_FALSE(machine.IsHeldExclusively(v)) << v;
    const std::vector<std::string> changes = machine.ChangeNotifications();
    EXPECT_NE(std::find(changes.begin(), changes.end(), v), changes.end()) << v;
  }
}

INSTANTIATE_TEST_SUITE_P(Sim, LockCaseTable, ::testing::ValuesIn(kLockCases),
                         [](const ::testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

// The log shows each volume step between the command blocks, in order.
TEST_F(LockCases, VolumeOperationsAreLoggedInOrder) {
  const std::string logPath = m_dir / "commands.log";
  m_path = m_dir.Write("sim.ini", Simulation({"sdb1,sdb33", "sdb33"}));
  m_platform = std::make_unique<SimPlatform>(m_path, logPath);
  VolumeTable table;
  std::vector<DEVICE_INFO> devices;
  EnumDevices(*m_platform, table, devices);
  ASSERT_EQ(devices.size(), 1u);
  m_device = devices.front();
  ASSERT_EQ(Update().outcome, UpdateOutcome::kUpdated);
  EXPECT_EQ(
      m_platform->Machine().VolumeLog(),
      (std::vector<std::string>{"/dev/sdb1\tHOLD", "/dev/sdb33\tUNMOUNT", "/dev/sdb33\tHOLD", "/dev/sdb1\tRELEASE",
                                "/dev/sdb1\tCHANGE", "/dev/sdb33\tRELEASE", "/dev/sdb33\tCHANGE"}));
  // In the file, the holds come before the first download and the releases after STANDBY.
  const std::string log = test::ReadFile(logPath);
  const size_t lastHold = log.find("/dev/sdb33\tHOLD");
  const size_t firstRelease = log.find("/dev/sdb1\tRELEASE");
  ASSERT_NE(lastHold, std::string::npos);
  ASSERT_NE(firstRelease, std::string::npos);
  EXPECT_LT(lastHold, log.find("/dev/sdb\t85"));
  EXPECT_GT(firstRelease, log.rfind("/dev/sdb\t"));
}

}  // namespace
}  // namespace cobaltix
