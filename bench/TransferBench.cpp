// Host cost of pushing the largest image (32 MiB) through the transfer to the simulated
// drive, against a plain memory copy of the same bytes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/StatusCodes.h"
#include "firmware/CFirmwareTransfer.h"
#include "platform/sim/SimPlatform.h"

namespace cobaltix {
namespace {

class TransferFixture {
 public:
  TransferFixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cobaltix-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    m_folder = pattern;
    m_image = m_folder + "/image.bin";
    std::ofstream(m_image, std::ios::binary) << std::string(kMaxImageBytes, '\x5c');
    m_simulation = m_folder + "/sim.ini";
    // The drive is told the image's size: a 32 MiB image ends on a full segment, and a
    // drive that only knows the end by a short segment answers "more expected" to the last
    // one, which the transfer rightly refuses.
    std::ofstream(m_simulation) << "[Disk0]\nVid=3A7C\nPid=2001\nDevicePath=/dev/sdb\nBus=usb\nSat=1\n"
                                   "Model=VALDREN ORLET-2T\nRevision=0102\nImageBlocks="
                                << kMaxImageBlocks << "\n";
    std::strcpy(m_device.UsbInfo.DevicePath, "/dev/sdb");
  }
  ~TransferFixture() {
    std::error_code ec;
    std::filesystem::remove_all(m_folder, ec);
  }
  TransferFixture(const TransferFixture&) = delete;
  TransferFixture& operator=(const TransferFixture&) = delete;
  std::string m_folder;
  std::string m_image;
  std::string m_simulation;
  DEVICE_INFO m_device{};  // value-initialised: it holds a vector
};

TransferFixture& Fixture() {
  static TransferFixture fixture;
  return fixture;
}

void BM_Transfer32MiBToSimulatedDrive(benchmark::State& state) {
  TransferFixture& f = Fixture();
  SimPlatform platform(f.m_simulation);
  CAtaDevice drive(platform.Io());
  CFirmwareTransfer transfer(drive);
  for (auto _ : state) {
    if (RunResult result = transfer.Run(f.m_image, f.m_device); result.Failed()) {
      // No timing call may follow an error: the library stops the run at the end of this pass.
      state.SkipWithError(("transfer failed: " + result.detail()).c_str());
      break;
    }
    state.PauseTiming();
    platform.Machine().ClearCommandLog();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMaxImageBytes);
}
BENCHMARK(BM_Transfer32MiBToSimulatedDrive)->Unit(benchmark::kMillisecond);

void BM_Memcpy32MiB(benchmark::State& state) {
  std::vector<uint8_t> from(kMaxImageBytes, 0x5c);
  std::vector<uint8_t> to(kMaxImageBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMaxImageBytes);
}
BENCHMARK(BM_Memcpy32MiB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cobaltix
