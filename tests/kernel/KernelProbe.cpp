// cobaltix-kernel-probe: engine steps that no front end offers on any disk, for the stage
// that runs on a real kernel under QEMU. Prints one "key=value ..." line per fact.
//
//   enum VENDOR              the drive enumeration, with VENDOR (hex) as the supported vendor
//   update DEVICE IMAGE      the whole update run (power, lock, transfer, release) on DEVICE
//   lock DEVICE -- CMD ...   lock DEVICE's volumes, run CMD (argument vector, CMD a path) while
//                            they are held, then release
//   plan DEVICE BLOCKS       the segment size an image of BLOCKS blocks would be sent in
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/StatusCodes.h"
#include "device/CAtaChannel.h"
#include "device/CAtaDevice.h"
#include "device/CVolumeLock.h"
#include "device/DriveEnumeration.h"
#include "device/MicrocodeSupport.h"
#include "device/SatSense.h"
#include "firmware/CUpdateRun.h"
#include "firmware/SegmentPlan.h"
#include "tests/kernel/ProbePlatform.h"
#include "tests/support/ChildProcess.h"

namespace cobaltix {
namespace {

constexpr int kExitUsage = 2;
constexpr auto kPollInterval = std::chrono::milliseconds(50);
// Mounting under an emulated machine is slow; a command still running after this is killed.
constexpr auto kCommandTimeout = std::chrono::seconds(300);

std::string Hex(const uint8_t* data, size_t length) {
  std::string text;
  char byte[4];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(byte, sizeof byte, "%02X", data[i]);
    text += byte;
  }
  return text;
}

// The disk as the enumeration would have described it, whatever bus it sits on.
bool Describe(Platform& platform, const std::string& path, DEVICE_INFO* info) {
  *info = DEVICE_INFO{};
  std::snprintf(info->UsbInfo.DevicePath, sizeof info->UsbInfo.DevicePath, "%s", path.c_str());
  CAtaDevice device(platform.Io());
  Handle handle = kInvalidHandle;
  if (status::Failed(device.Open(path, &handle))) return false;
  const bool numbered = platform.Io().GetDeviceNumber(handle, &info->StorageNumber);
  const DeviceResult identified = device.Identify(info->IdentifyData);
  device.Close();
  if (!numbered || status::Failed(identified)) return false;
  VolumeTable table = platform.Volumes().ListVolumes();
  info->DriveMask = DriveMaskOf(table, table, info->StorageNumber);
  info->Volumes = VolumeNamesOfDisk(table, table, info->StorageNumber);
  return true;
}

std::vector<std::string> VolumesOf(Platform& platform, const DEVICE_INFO& info) {
  std::vector<std::string> names;
  for (const VolumeRecord& v : platform.Volumes().ListVolumes()) {
    if (v.number.DeviceType == info.StorageNumber.DeviceType &&
        v.number.DeviceNumber == info.StorageNumber.DeviceNumber) {
      names.push_back(v.name);
    }
  }
  return names;
}

void PrintHeld(const CVolumeLock& lock) {
  std::string held;
  for (const std::string& name : lock.HeldVolumes()) held += (held.empty() ? "" : ",") + name;
  std::printf("held=%s\n", held.empty() ? "-" : held.c_str());
}

// Nothing holds a volume when this process can take it exclusively.
void PrintFree(Platform& platform, const DEVICE_INFO& info) {
  for (const std::string& name : VolumesOf(platform, info)) {
    const int fd = ::open(("/dev/" + name).c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    std::printf("free %s=%d\n", name.c_str(), fd >= 0 ? 1 : 0);
    if (fd >= 0) ::close(fd);
  }
}

int RunEnum(const std::string& vendor) {
  test::ProbePlatform platform;
  VolumeTable table;
  std::vector<DEVICE_INFO> list;
  std::vector<DiskVerdict> verdicts;
  EnumDevices(platform, table, list, &verdicts, static_cast<uint16_t>(std::strtoul(vendor.c_str(), nullptr, 16)));
  for (const DiskVerdict& v : verdicts) {
    std::printf("disk path=%s vid=%04X pid=%04X offered=%d status=%d reason=%s\n", v.usb.DevicePath, v.usb.Vid,
                v.usb.Pid, v.offered ? 1 : 0, v.status, v.reason.empty() ? "-" : v.reason.c_str());
  }
  std::printf("candidates=%zu\n", list.size());
  return 0;
}

int RunUpdate(const std::string& path, const std::string& image) {
  test::ProbePlatform platform;
  DEVICE_INFO info{};
  if (!Describe(platform, path, &info)) {
    std::printf("describe=failed\n");
    return 1;
  }
  std::printf("drivemask=%08X\n", info.DriveMask);
  CUpdateRun run(platform);
  const UpdateResult result = run.RunAll(info, image, kPollInterval, nullptr);
  std::printf("outcome=%d code=%d\ndetail=%s\n", static_cast<int>(result.outcome), result.code,
              result.detail.empty() ? "-" : result.detail.c_str());
  for (const test::CapturedCommand& c : platform.Recorder().Commands()) {
    if (!c.volumeStep.empty()) {
      std::printf("volume name=%s step=%s\n", c.volume.c_str(), c.volumeStep.c_str());
      continue;
    }
    const SenseInfo sense = ParseSense(c.sense.data(), c.sense.size());
    std::printf("command cdb=%s length=%u scsi=%02X sense=%s", Hex(c.cdb.data(), c.cdb.size()).c_str(), c.dataLength,
                c.result.scsiStatus, c.sense.empty() ? "-" : Hex(c.sense.data(), c.sense.size()).c_str());
    if (sense.hasRegisters) std::printf(" status=%02X error=%02X", sense.registers.status, sense.registers.error);
    std::printf("\n");
  }
  PrintHeld(run.VolumeLock());
  PrintFree(platform, info);
  return 0;
}

int RunLock(const std::string& path, const std::vector<std::string>& command) {
  test::ProbePlatform platform;
  DEVICE_INFO info{};
  if (!Describe(platform, path, &info)) {
    std::printf("describe=failed\n");
    return 1;
  }
  std::printf("drivemask=%08X\n", info.DriveMask);
  CUpdateRun run(platform);
  const DeviceResult code = run.LockDeviceVolumes(info);
  std::printf("lock=%d\n", code.value());
  if (!code.detail().empty()) std::printf("detail=%s\n", code.detail().c_str());
  PrintHeld(run.VolumeLock());
  std::fflush(stdout);
  if (status::Succeeded(code) && !command.empty()) {
    // Its output follows the lines above and precedes its exit line, as if it wrote here.
    test::ChildOptions options;
    options.timeout = kCommandTimeout;
    const test::ProgramResult result = test::RunProgram(command, options);
    std::fputs(result.out.c_str(), stdout);
    std::fflush(stdout);
    std::fputs(result.err.c_str(), stderr);
    std::printf("command-exit=%d\n", result.exitStatus);
  }
  run.ReleaseDeviceVolumes();
  std::printf("released\n");
  PrintHeld(run.VolumeLock());
  PrintFree(platform, info);
  return 0;
}

int RunPlan(const std::string& path, const std::string& blocks) {
  test::ProbePlatform platform;
  DEVICE_INFO info{};
  if (!Describe(platform, path, &info)) {
    std::printf("describe=failed\n");
    return 1;
  }
  DiskFacts facts;
  const bool described = platform.Database().DescribeDisk(path, &facts);
  const uint32_t queue = described ? QueueTransferLimit(facts) : 0;
  const SegmentPlan plan = PlanSegments(ReadMicrocodeSupport(info.IdentifyData), queue,
                                        static_cast<uint32_t>(std::strtoul(blocks.c_str(), nullptr, 10)));
  std::printf("queue-bytes=%u ok=%d blocks=%u\ndetail=%s\n", queue, plan.ok ? 1 : 0, plan.blocks, plan.detail.c_str());
  return 0;
}

}  // namespace
}  // namespace cobaltix

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "enum") return cobaltix::RunEnum(args[1]);
  if (args.size() == 3 && args[0] == "update") return cobaltix::RunUpdate(args[1], args[2]);
  if (args.size() == 3 && args[0] == "plan") return cobaltix::RunPlan(args[1], args[2]);
  if (args.size() >= 2 && args[0] == "lock") {
    std::vector<std::string> command;
    if (args.size() > 3 && args[2] == "--") command.assign(args.begin() + 3, args.end());
    return cobaltix::RunLock(args[1], command);
  }
  std::fprintf(stderr,
               "usage: cobaltix-kernel-probe enum VENDOR | update DEVICE IMAGE | lock DEVICE [-- CMD ...] | "
               "plan DEVICE BLOCKS\n");
  return cobaltix::kExitUsage;
}
