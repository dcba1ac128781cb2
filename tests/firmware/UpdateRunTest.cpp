// The update run on the simulated machine: the sequence both front ends share, and that
// every way out of it leaves the drive's volumes released.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/StatusCodes.h"
#include "device/CAtaDevice.h"
#include "device/DriveEnumeration.h"
#include "firmware/CUpdateRun.h"
#include "platform/factory/BorrowedPlatform.h"
#include "platform/sim/SimPlatform.h"
#include "tests/firmware/CUpdateRunSteps.h"
#include "tests/firmware/SimulationText.h"
#include "tests/support/AtaCommandLog.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

using namespace std::chrono_literals;
using test::SupportedDriveSimulation;
using test::TempDir;

size_t Downloads(const std::vector<SimCommandRecord>& log) {
  return test::CountAtaCommands(log, test::kAtaDownloadMicrocode);
}

class UpdateRunTest : public ::testing::Test {
 protected:
  // Writes the simulation, scans it and keeps the one candidate, as the check before an
  // update does.
  void Scan(const std::string& simulation) {
    m_simPath = m_dir.Write("sim.ini", simulation);
    m_run.reset();
    m_platform = std::make_unique<SimPlatform>(m_simPath);
    VolumeTable volumes;
    std::vector<DEVICE_INFO> devices;
    EnumDevices(*m_platform, volumes, devices);
    ASSERT_EQ(devices.size(), 1u);
    m_device = devices.front();
    ASSERT_EQ(m_device.DriveMask, 0x3u);  // sdb1 and sdb2
    m_run = std::make_unique<CUpdateRun>(*m_platform);
    m_platform->Machine().ClearCommandLog();
  }
  // The simulation changes under the running program (another drive plugged in, etc.).
  void Rewrite(const std::string& simulation) {
    // The file is told apart by size and time stamps; wait out a coarse clock.
    std::this_thread::sleep_for(10ms);
    m_dir.Write("sim.ini", simulation);
  }
  UpdateResult RunAll() {
    return m_run->RunAll(m_device, m_image, 5ms, [this] { m_polls.push_back(m_run->Progress()); });
  }
  void ExpectEverythingReleased() {
    SimMachine& machine = m_platform->Machine();
    EXPECT_FALSE(machine.IsHeldExclusively("sdb1"));
    EXPECT_FALSE(machine.IsHeldExclusively("sdb2"));
    EXPECT_EQ(machine.OpenHandleCount(), 0u);
    EXPECT_TRUE(m_run->VolumeLock().IsEmpty());
  }

  CUpdateRunSteps Steps() { return CUpdateRunSteps(*m_run); }

  TempDir m_dir;
  std::string m_simPath;
  std::string m_image = m_dir.Write("Firmware/ORLET2T_0105.bin", std::string(256 * 1024, '\x21'));
  std::unique_ptr<SimPlatform> m_platform;
  DEVICE_INFO m_device{};
  std::unique_ptr<CUpdateRun> m_run;
  std::vector<int> m_polls;
};

TEST_F(UpdateRunTest, SuccessReportsTheNewRevisionAndReleases) {
  Scan(SupportedDriveSimulation("ImageBlocks=512\n"));
  const UpdateResult result = RunAll();
  EXPECT_EQ(result.outcome, UpdateOutcome::kUpdated);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.newRevision, test::kSimNewRevision);
  EXPECT_EQ(Downloads(m_platform->CommandLog()), 4u);
  EXPECT_EQ(m_run->Progress(), kProgressDone);
  ASSERT_FALSE(m_polls.empty());
  EXPECT_EQ(m_polls.back(), kProgressDone);
  ExpectEverythingReleased();
  // Released volumes are announced afresh so that they are mounted again.
  const std::vector<std::string> changes = m_platform->Machine().ChangeNotifications();
  EXPECT_NE(std::find(changes.begin(), changes.end(), "sdb1"), changes.end());
  EXPECT_NE(std::find(changes.begin(), changes.end(), "sdb2"), changes.end());
}

TEST_F(UpdateRunTest, VolumesAreHeldWhileTheImageIsWritten) {
  Scan(SupportedDriveSimulation());
  bool heldDuringRun = false;
  m_run->RunAll(m_device, m_image, 1ms, [&] {
    heldDuringRun =
        heldDuringRun || (m_platform->Machine().IsHeldExclusively("sdb1") &&
                          m_platform->Machine().IsHeldExclusively("sdb2") && !m_platform->Machine().IsMounted("sdb1"));
  });
  EXPECT_TRUE(heldDuringRun);
  ExpectEverythingReleased();
}

// The drive at the chosen path is not the one checked by the time the update starts (the
// user waited at the question): whichever fact changed, the run ends with 255, the drive
// gets no DOWNLOAD MICROCODE and every volume is released.
struct ChangedDriveCase {
  const char* name;
  std::string simulation;  // the machine when the update starts
  std::string detail;
  bool volumesHeld = true;  // false: the volumes went with the disk, so none was there to hold
};

void PrintTo(const ChangedDriveCase& c, std::ostream* os) { *os << c.name; }

class ChangedDrive : public UpdateRunTest, public ::testing::WithParamInterface<ChangedDriveCase> {};

TEST_P(ChangedDrive, EndsWith255AndWritesNothing) {
  const ChangedDriveCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Scan(SupportedDriveSimulation()));
  Rewrite(c.simulation);
  const UpdateResult result = RunAll();
  EXPECT_EQ(result.outcome, UpdateOutcome::kFailed);
  EXPECT_EQ(result.code, 255);  // "the device changed", as users and scripts see it
  EXPECT_EQ(result.detail, c.detail);
  EXPECT_EQ(Downloads(m_platform->CommandLog()), 0u);
  ExpectEverythingReleased();
  // The volumes were held while the drive was asked, and every hold was given back.
  size_t holds = 0;
  std::map<std::string, int> held;
  for (const std::string& line : m_platform->Machine().VolumeLog()) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string step = line.substr(tab + 1);
    if (step == "HOLD") {
      ++holds;
      ++held[line.substr(0, tab)];
    }
    if (step == "RELEASE") --held[line.substr(0, tab)];
  }
  EXPECT_EQ(holds > 0, c.volumesHeld) << holds;
  for (const auto& [volume, count] : held) EXPECT_EQ(count, 0) << volume;
}

INSTANTIATE_TEST_SUITE_P(
    Sim, ChangedDrive,
    ::testing::Values(
        ChangedDriveCase{"changed_model", SupportedDriveSimulation({}, 1, "VALDREN ORLET-4T"),
                         "/dev/sdb: not the chosen drive: model \"VALDREN ORLET-4T\", expected \"VALDREN ORLET-2T\""},
        ChangedDriveCase{"changed_revision", SupportedDriveSimulation({}, 1, "VALDREN ORLET-2T", "0103"),
                         "/dev/sdb: not the chosen drive: revision \"0103\", expected \"0102\""},
        ChangedDriveCase{"other_serial", SupportedDriveSimulation("Serial=OTHER123\n"),
                         "/dev/sdb: not the chosen drive: serial number \"OTHER123\", expected \"SIMSDB0\""},
        ChangedDriveCase{"new_diskseq", SupportedDriveSimulation("DiskSeq=7\n"),
                         "/dev/sdb: not the chosen drive: diskseq 7, expected 1"},
        ChangedDriveCase{"drive_gone", SupportedDriveSimulation("Present=0\n"),
                         "cannot open /dev/sdb: No such device or address", false}),
    [](const ::testing::TestParamInfo<ChangedDriveCase>& info) { return std::string(info.param.name); });

// A kernel without disk sequence numbers, and a drive that IDENTIFY cannot tell from the
// chosen one (the same model, firmware and serial): only the device number behind the node
// tells that the node now leads to another disk than the scan's.
TEST_F(UpdateRunTest, AnotherDeviceNumberBehindTheNodeEndsWith255) {
  struct Case {
    const char* name;
    uint32_t type;
    uint32_t number;
    const char* expected;
  };
  for (const Case& c : {Case{"other disk of the same major", 8, 32, "8:32"}, Case{"other major", 259, 16, "259:16"}}) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Scan(SupportedDriveSimulation()));
    m_device.DiskSeq = 0;
    m_device.StorageNumber.DeviceType = c.type;
    m_device.StorageNumber.DeviceNumber = c.number;
    const UpdateResult result = RunAll();
    EXPECT_EQ(result.outcome, UpdateOutcome::kFailed);
    EXPECT_EQ(result.code, 255);
    EXPECT_EQ(result.detail, std::string("/dev/sdb: not the chosen drive: device number 8:16, expected ") + c.expected);
    EXPECT_EQ(Downloads(m_platform->CommandLog()), 0u);
    ExpectEverythingReleased();
  }
}

// A run that left the drive in standby, whatever its outcome, leaves the disk marked (until
// it is unplugged), or the release's change events would have the system probe it awake; a
// run that never reached the drive gives the mark back.
TEST_F(UpdateRunTest, TheMarkStaysOnADriveLeftInStandby) {
  struct Case {
    const char* name;
    std::string simulation;
    bool missingImage;
    uint32_t lockedNumber;  // 0: the scan's
    UpdateOutcome outcome;
    std::set<std::string> marked;
  };
  const Case cases[] = {
      {"updated", SupportedDriveSimulation("ImageBlocks=512\n"), false, 0, UpdateOutcome::kUpdated, {"8:16"}},
      {"segment_rejected",
       SupportedDriveSimulation("ImageBlocks=512\nRejectSegment=2\n"),
       false,
       0,
       UpdateOutcome::kFailed,
       {"8:16"}},
      {"image_missing_after_the_identity_check", SupportedDriveSimulation(), true, 0, UpdateOutcome::kFailed, {"8:16"}},
      {"another_disk_behind_the_node", SupportedDriveSimulation(), false, 32, UpdateOutcome::kFailed, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Scan(c.simulation));
    if (c.missingImage) m_image = m_dir / "Firmware/missing.bin";
    if (c.lockedNumber != 0) {
      m_device.DiskSeq = 0;
      m_device.StorageNumber.DeviceNumber = c.lockedNumber;
    }
    EXPECT_EQ(RunAll().outcome, c.outcome);
    EXPECT_EQ(m_platform->Machine().MarkedDisks(), c.marked);
    EXPECT_EQ(test::CountAtaCommands(m_platform->CommandLog(), test::kAtaStandbyImmediate), c.marked.size())
        << "kept exactly when STANDBY IMMEDIATE was sent";
    ExpectEverythingReleased();
  }
}

TEST_F(UpdateRunTest, BatteryRefusesBeforeAnyLock) {
  Scan(SupportedDriveSimulation({}, 0));
  const UpdateResult result = RunAll();
  EXPECT_EQ(result.outcome, UpdateOutcome::kOnBattery);
  EXPECT_TRUE(m_platform->Machine().IsMounted("sdb1"));
  EXPECT_TRUE(m_platform->Machine().IsMounted("sdb2"));
  EXPECT_TRUE(m_platform->Machine().ChangeNotifications().empty());
  EXPECT_TRUE(m_platform->CommandLog().empty());
  ExpectEverythingReleased();
}

TEST_F(UpdateRunTest, MainsAndUnknownPowerAllowTheUpdate) {
  for (int acLine : {kAcOnline, kAcUnknown}) {
    SCOPED_TRACE(acLine);
    Scan(SupportedDriveSimulation({}, acLine));
    EXPECT_TRUE(Steps().PowerAllowsUpdate());
  }
}

TEST_F(UpdateRunTest, BusyVolumeIs8WithEveryVolumeReleased) {
  Scan(SupportedDriveSimulation("BusyVolumes=sdb2\n"));
  const UpdateResult result = RunAll();
  EXPECT_EQ(result.outcome, UpdateOutcome::kLockFailed);
  EXPECT_EQ(result.code, ToInt(status::kVolumeLockFailed));
  EXPECT_EQ(result.detail, "sdb2: still mounted after 10 unmount attempts (in use?)");
  EXPECT_TRUE(m_platform->CommandLog().empty());
  ExpectEverythingReleased();
}

TEST_F(UpdateRunTest, DriveDisappearingMidTransferFailsAndReleases) {
  Scan(SupportedDriveSimulation("DetachAfterSegment=2\n"));
  const UpdateResult result = RunAll();
  EXPECT_EQ(result.outcome, UpdateOutcome::kFailed);
  EXPECT_EQ(result.code, ToInt(status::kDownloadFailed));
  EXPECT_EQ(result.newRevision, "");
  ExpectEverythingReleased();
}

TEST_F(UpdateRunTest, RejectedSegmentFailsAndReleases) {
  Scan(SupportedDriveSimulation("RejectSegment=3\n"));
  const UpdateResult result = RunAll();
  EXPECT_EQ(result.outcome, UpdateOutcome::kFailed);
  EXPECT_EQ(result.code, ToInt(status::kDownloadFailed));
  // Where it failed and what the drive said.
  EXPECT_EQ(result.detail,
            "/dev/sdb: DOWNLOAD MICROCODE: segment 3 of 4 (offset 0x20000, 128 blocks): drive reported ERR, error 04h "
            "(status 51h)");
  EXPECT_EQ(m_run->Progress(), 10 + 80 * 256 / 512);
  ExpectEverythingReleased();
}

// Another program on the same machine sends its own IDENTIFY to the drive (as udev's ata_id
// does after a change event) right after the update's Nth DOWNLOAD MICROCODE.
class InterruptingIo : public IDeviceIo {
 public:
  InterruptingIo(IDeviceIo& inner, size_t afterDownload) : m_inner(inner), m_afterDownload(afterDownload) {}
  // The foreign IDENTIFY was sent and answered GOOD.
  bool Answered() const { return m_answered; }

  Handle Open(const std::string& path, int* error) override { return m_inner.Open(path, error); }
  void Close(Handle handle) override { m_inner.Close(handle); }
  bool IsUsbBus(Handle handle) override { return m_inner.IsUsbBus(handle); }
  ScsiResult SendScsi(Handle handle, ScsiRequest& request) override {
    const ScsiResult result = m_inner.SendScsi(handle, request);
    const bool download = test::AtaCommandInBlock(std::span<const uint8_t>(request.cdb, request.cdbLength)) ==
                          test::kAtaDownloadMicrocode;
    if (download && ++m_downloads == m_afterDownload) Identify();
    return result;
  }
  bool GetMediaType(Handle handle, uint32_t* mediaType) override { return m_inner.GetMediaType(handle, mediaType); }
  bool GetDeviceNumber(Handle handle, STORAGE_DEVICE_NUMBER* number) override {
    return m_inner.GetDeviceNumber(handle, number);
  }
  bool GetRemovableMedia(Handle handle, bool* removable) override {
    return m_inner.GetRemovableMedia(handle, removable);
  }
  bool GetDiskSeq(Handle handle, uint64_t* diskSeq) override { return m_inner.GetDiskSeq(handle, diskSeq); }

 private:
  void Identify() {
    const Handle other = m_inner.Open(test::kSimDevicePath, nullptr);
    if (other == kInvalidHandle) return;
    static constexpr uint8_t kIdentify[] = {0xA1, 0x08, 0x0E, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xEC, 0x00, 0x00};
    std::array<uint8_t, 512> data{};
    ScsiRequest request;
    std::copy(std::begin(kIdentify), std::end(kIdentify), request.cdb);
    request.cdbLength = sizeof kIdentify;
    request.direction = ScsiDirection::FromDevice;
    request.data = data.data();
    request.dataLength = data.size();
    request.timeoutMs = 10000;
    const ScsiResult result = m_inner.SendScsi(other, request);
    m_answered = !result.requestFailed && result.scsiStatus == 0;
    m_inner.Close(other);
  }

  IDeviceIo& m_inner;
  const size_t m_afterDownload;
  size_t m_downloads = 0;  // worker thread only
  std::atomic<bool> m_answered{false};
};

class InterruptingPlatform : public BorrowedPlatform {
 public:
  InterruptingPlatform(Platform& lent, size_t afterDownload) : BorrowedPlatform(lent), m_io(lent.Io(), afterDownload) {}
  IDeviceIo& Io() override { return m_io; }
  const InterruptingIo& Interrupter() const { return m_io; }

 private:
  InterruptingIo m_io;
};

struct InterruptCase {
  const char* name;
  std::string simulation;
  size_t afterDownload;
  UpdateOutcome outcome;
  int code;
  std::string detail;
  size_t downloads;
  std::string revision;  // what the drive reports afterwards
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class Interrupted : public UpdateRunTest, public ::testing::WithParamInterface<InterruptCase> {
 protected:
  // The run goes before the platform it was given.
  void TearDown() override { m_run.reset(); }
  std::unique_ptr<InterruptingPlatform> m_interrupting;
};

TEST_P(Interrupted, AnAbandonedDownloadFailsTheRun) {
  const InterruptCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Scan(c.simulation));
  m_interrupting = std::make_unique<InterruptingPlatform>(*m_platform, c.afterDownload);
  m_run = std::make_unique<CUpdateRun>(*m_interrupting);
  const UpdateResult result = RunAll();
  EXPECT_TRUE(m_interrupting->Interrupter().Answered());
  EXPECT_EQ(result.outcome, c.outcome);
  EXPECT_EQ(result.code, c.code);
  EXPECT_EQ(result.detail, c.detail);
  EXPECT_EQ(result.newRevision, c.outcome == UpdateOutcome::kUpdated ? test::kSimNewRevision : "");
  EXPECT_EQ(Downloads(m_platform->CommandLog()), c.downloads);
  EXPECT_EQ(m_platform->Machine().DriveRevision(test::kSimDevicePath), c.revision);
  ExpectEverythingReleased();
}

INSTANTIATE_TEST_SUITE_P(
    Sim, Interrupted,
    ::testing::Values(
        // The drive refuses segment 3, whose offset no longer follows; the run does not try again.
        InterruptCase{"between_segments", SupportedDriveSimulation("ImageBlocks=512\nAbandonOnInterrupt=1\n"), 2,
                      UpdateOutcome::kFailed, ToInt(status::kDownloadFailed),
                      "/dev/sdb: DOWNLOAD MICROCODE: segment 3 of 4 (offset 0x20000, 128 blocks): drive reported ERR, "
                      "error 04h (status 51h)",
                      3, test::kSimRevision},
        InterruptCase{"without_the_key", SupportedDriveSimulation("ImageBlocks=512\n"), 2, UpdateOutcome::kUpdated, 0,
                      "", 4, test::kSimNewRevision},
        // The run's own IDENTIFY before and after the download never interrupt it.
        InterruptCase{"after_the_last_segment", SupportedDriveSimulation("ImageBlocks=512\nAbandonOnInterrupt=1\n"), 4,
                      UpdateOutcome::kUpdated, 0, "", 4, test::kSimNewRevision}),
    [](const ::testing::TestParamInfo<InterruptCase>& info) { return std::string(info.param.name); });

TEST_F(UpdateRunTest, MissingImageFailsAndReleases) {
  Scan(SupportedDriveSimulation());
  m_image = m_dir / "Firmware/missing.bin";
  const UpdateResult result = RunAll();
  EXPECT_EQ(result.outcome, UpdateOutcome::kFailed);
  EXPECT_EQ(result.code, ToInt(status::kImageBad));
  EXPECT_EQ(Downloads(m_platform->CommandLog()), 0u);
  ExpectEverythingReleased();
}

// The lock reads the disk's volumes itself: the scan's mask does not limit it.
TEST_F(UpdateRunTest, TheScansMaskDoesNotLimitTheLock) {
  Scan(SupportedDriveSimulation());
  m_device.DriveMask = 0;
  EXPECT_EQ(m_run->LockDeviceVolumes(m_device), status::kSuccess);
  EXPECT_FALSE(m_platform->Machine().IsMounted("sdb1"));
  EXPECT_TRUE(m_platform->Machine().IsHeldExclusively("sdb1"));
  EXPECT_TRUE(m_platform->Machine().IsHeldExclusively("sdb2"));
  m_run->ReleaseDeviceVolumes();
  ExpectEverythingReleased();
}

// The steps one by one, the worker's code arriving through the completion callback on the
// worker's own thread.
TEST_F(UpdateRunTest, StepByStepWithCompletionCallback) {
  Scan(SupportedDriveSimulation("ImageBlocks=512\n"));
  ASSERT_TRUE(Steps().PowerAllowsUpdate());
  ASSERT_EQ(m_run->LockDeviceVolumes(m_device), status::kSuccess);

  std::mutex mutex;
  std::condition_variable posted;
  bool done = false;
  UpdateStatus postedCode = UpdateStatus::kImageBad;
  std::thread::id callbackThread;
  ASSERT_TRUE(Steps().Start(m_device, m_image, [&](const RunResult& result) {
    std::lock_guard<std::mutex> lock(mutex);
    postedCode = result.code();
    callbackThread = std::this_thread::get_id();
    done = true;
    posted.notify_all();
  }));
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(posted.wait_for(lock, 60s, [&] { return done; }));
  }
  EXPECT_NE(callbackThread, std::this_thread::get_id());
  EXPECT_EQ(Steps().Join().code(), postedCode);
  EXPECT_EQ(postedCode, status::kSuccess);
  EXPECT_EQ(m_run->Progress(), kProgressDone);
  EXPECT_EQ(m_run->BytesSent(), 256u * 1024);
  EXPECT_EQ(Steps().IdentifyNewRevision(), test::kSimNewRevision);
  EXPECT_EQ(m_run->ReleaseDeviceVolumes(), status::kSuccess);
  ExpectEverythingReleased();
}

size_t Identifies(const std::vector<SimCommandRecord>& log) {
  return test::CountAtaCommands(log, test::kAtaIdentifyDevice);
}

// The transfer's own IDENTIFY after the download reports the new revision: no other device
// object asks the drive again, so a drive gone after the run does not change the answer.
TEST_F(UpdateRunTest, NewRevisionComesFromTheIdentifyAfterTheDownload) {
  Scan(SupportedDriveSimulation("ImageBlocks=512\n"));
  ASSERT_TRUE(Steps().Start(m_device, m_image, nullptr));
  ASSERT_EQ(Steps().Join(), status::kSuccess);
  // The check, the transfer's IDENTIFY before and the one after the download.
  EXPECT_EQ(Identifies(m_platform->CommandLog()), 3u);
  Rewrite(SupportedDriveSimulation("Present=0\n"));
  EXPECT_EQ(Steps().IdentifyNewRevision(), test::kSimNewRevision);
  EXPECT_EQ(Identifies(m_platform->CommandLog()), 3u);
}

TEST_F(UpdateRunTest, NewRevisionIsEmptyWhenTheDriveNoLongerAnswers) {
  Scan(SupportedDriveSimulation("ImageBlocks=512\nIdentifyAfterDownload=0\n"));
  ASSERT_TRUE(Steps().Start(m_device, m_image, nullptr));
  EXPECT_EQ(Steps().Join(), status::kIdentifyAfter);
  EXPECT_EQ(Steps().IdentifyNewRevision(), "");
}

}  // namespace
}  // namespace cobaltix
