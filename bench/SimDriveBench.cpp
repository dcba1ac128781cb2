// Host cost of the simulated drive layer: one 64 KiB DOWNLOAD MICROCODE segment built by the
// channel and answered by the simulated drive (with its status read-back), and one full
// enumeration of 24 simulated disks.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/CAtaDevice.h"
#include "device/DriveEnumeration.h"
#include "platform/sim/SimPlatform.h"

namespace cobaltix {
namespace {

// A simulation file in its own folder, dated an hour back: a file that was just written is
// compared by content on every call, which is not what a running program sees.
class SimulationFixture {
 public:
  explicit SimulationFixture(const std::string& text) {
    std::string pattern = (std::filesystem::temp_directory_path() / "cobaltix-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    m_folder = pattern;
    m_path = m_folder + "/sim.ini";
    std::ofstream(m_path) << text;
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    utimensat(AT_FDCWD, m_path.c_str(), times, 0);
  }
  ~SimulationFixture() {
    std::error_code ec;
    std::filesystem::remove_all(m_folder, ec);
  }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_folder;
  std::string m_path;
};

std::string Disk(int index) {
  char path[16];
  std::snprintf(path, sizeof path, "/dev/sd%c", 'b' + index);
  return "[Disk" + std::to_string(index) + "]\nVid=3A7C\nPid=2001\nFriendlyName=VALDREN Orlet Portable USB Device\n" +
         "DevicePath=" + path + "\nModel=VALDREN ORLET-2T\nRevision=0102\nVolumes=" + (path + 5) + "1\n";
}

void BM_SegmentToSimulatedDrive(benchmark::State& state) {
  SimulationFixture file(Disk(0));
  SimPlatform platform(file.Path());
  CAtaDevice device(platform.Io());
  if (device.m_Channel.Open("/dev/sdb") != 0) {
    state.SkipWithError("cannot open the simulated drive");
    return;
  }
  std::vector<uint8_t> segment(128 * 512, 0x5A);
  for (auto _ : state) {
    // Offset 0 starts the image afresh, so every iteration is a valid first segment.
    int code = device.DownloadMicrocode(128, 0, segment.data());
    benchmark::DoNotOptimize(code);
    platform.Machine().ClearCommandLog();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(segment.size()));
  device.Close();
}
BENCHMARK(BM_SegmentToSimulatedDrive);

void BM_EnumerateTwentyFourSimulatedDisks(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 24; ++i) text += Disk(i);
  SimulationFixture file(text);
  SimPlatform platform(file.Path());
  VolumeTable table;
  std::vector<_DEVICE_INFO> list;
  for (auto _ : state) {
    EnumDevices(platform, table, list);
    benchmark::DoNotOptimize(list.data());
    platform.Machine().ClearCommandLog();
  }
  if (list.size() != 24) state.SkipWithError("expected 24 candidates");
}
BENCHMARK(BM_EnumerateTwentyFourSimulatedDisks);

}  // namespace
}  // namespace cobaltix
