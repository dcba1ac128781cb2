// Host cost of the device layer on the simulated drive: one 64 KiB DOWNLOAD MICROCODE
// segment built and sent through the channel, and one full enumeration of 24 disks.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/StatusCodes.h"
#include "device/CAtaDevice.h"
#include "device/DriveEnumeration.h"
#include "platform/sim/SimPlatform.h"

namespace cobaltix {
namespace {

// A folder holding one simulation file, removed at the end.
class SimulationFolder {
 public:
  explicit SimulationFolder(const std::string& text) {
    std::string pattern = (std::filesystem::temp_directory_path() / "cobaltix-bench-XXXXXX").string();
    // mkdtemp writes the unique name over the six X characters, so it needs a writable string of
    // our own.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    m_folder = pattern;
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // platform reads it.
    std::ofstream(File()) << text;
  }
  ~SimulationFolder() {
    // The error_code form reports failure without throwing, which a destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(m_folder, ec);
  }
  // A copy would remove the same folder a second time, perhaps while the other object still uses
  // it.
  SimulationFolder(const SimulationFolder&) = delete;
  SimulationFolder& operator=(const SimulationFolder&) = delete;
  std::string File() const { return m_folder + "/machine.ini"; }

 private:
  std::string m_folder;
};

// One disk section: name "sdb" gives the path /dev/sdb and the volumes sdb1 and sdb2, of which
// sdb1 is mounted. The blank line at the end lets sections be joined.
std::string SupportedDisk(int n, const std::string& name) {
  char text[512];
  std::snprintf(text, sizeof text,
                "[Disk%d]\nVid=%04X\nPid=2001\nFriendlyName=VALDREN Orlet Portable USB Device\nDevicePath=/dev/%s\n"
                "Model=VALDREN ORLET-2T\nRevision=0102\nVolumes=%s1,%s2\nMounted=%s1\n\n",
                n, SUPPORTED_VENDOR_ID, name.c_str(), name.c_str(), name.c_str(), name.c_str());
  return text;
}

// Folder, platform and open device are set up before the loop, so only the segment transfers are
// timed.
void BM_DownloadMicrocodeSegment64K(benchmark::State& state) {
  SimulationFolder folder(SupportedDisk(0, "sdb"));
  SimPlatform platform(folder.File());
  CAtaDevice device(platform.Io());
  if (status::Failed(device.Open("/dev/sdb"))) {
    state.SkipWithError("the simulated drive did not open");
    return;
  }
  const uint32_t blocks = device.SegmentBlocks();
  // One block is 512 bytes, so 128 blocks make the 64 KiB segment.
  std::vector<uint8_t> segment(blocks * 512, 0x5A);
  uint32_t offset = 0;
  for (auto _ : state) {
    // Full segments never end the image; offset 0 starts it afresh once the 16-bit offset wraps.
    DeviceResult code = device.DownloadMicrocode(blocks, offset, segment.data());
    if (status::Failed(code)) {
      state.SkipWithError("the simulated drive refused a segment");
      break;
    }
    // With 128 blocks a segment, the offset climbs to 65408 and wraps to exactly 0 after 512
    // segments.
    offset = (offset + blocks) & 0xFFFF;
  }
  // The byte count lets the report show throughput as well as time.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(segment.size()));
}
BENCHMARK(BM_DownloadMicrocodeSegment64K);

void BM_EnumerateTwentyFourDisks(benchmark::State& state) {
  std::string text;
  // The letters run from 'b' to 'b' + 23 = 'y', so the disks are sdb to sdy.
  for (int i = 0; i < 24; ++i) text += SupportedDisk(i, "sd" + std::string(1, static_cast<char>('b' + i)));
  SimulationFolder folder(text);
  SimPlatform platform(folder.File());
  VolumeTable table;
  std::vector<DEVICE_INFO> list;
  for (auto _ : state) {
    EnumDevices(platform, table, list);
    // Table and list are reused between rounds; asking for exactly 24 also catches a list that
    // kept its old entries.
    if (list.size() != 24) {
      state.SkipWithError("the enumeration did not find the 24 disks");
      break;
    }
    // Keeps logged commands from piling up over the rounds. The clearing sits inside the loop, so
    // its cost is part of the measured time.
    platform.Machine().ClearCommandLog();
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(BM_EnumerateTwentyFourDisks)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace cobaltix
