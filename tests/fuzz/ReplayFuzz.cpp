// Any recording the loader accepts, replayed through the engine as the command line runs it:
// a scan, then an update of the first drive found. Whatever the recording says, the replay
// ends in an outcome or a mismatch, never in a crash or an exception.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/DriveEnumeration.h"
#include "firmware/CUpdateRun.h"
#include "platform/record/Recording.h"
#include "platform/record/ReplayPlatform.h"
#include "tests/fuzz/FuzzTempFile.h"

namespace {

constexpr size_t kImageBytes = 256 * 1024;

// One image for every run, written once: the replay compares it by hash only.
const std::string& ImagePath() {
  static const cobaltix::fuzz::FuzzTempFile file("cobaltix-fuzz-image", std::string(kImageBytes, '\x5A'));
  return file.Path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cobaltix;
  Recording recording;
  if (Recording::Parse(std::string(reinterpret_cast<const char*>(data), size), "fuzz.jsonl", recording).Failed()) {
    return -1;  // not worth keeping in the corpus
  }
  ReplayPlatform replay(std::move(recording));
  VolumeTable volumes;
  std::vector<DEVICE_INFO> devices;
  EnumDevices(replay, volumes, devices);
  if (!devices.empty()) {
    CUpdateRun run(replay);
    (void)run.RunAll(devices[0], ImagePath(), std::chrono::milliseconds(1), [] {});
  }
  return 0;
}
