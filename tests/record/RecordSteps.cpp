// cobaltix-record-steps: engine steps that no command of cobaltix-cli sends to any disk,
// run on the platform the environment chooses, so that they can be recorded on a real
// kernel (COBALTIX_RECORD) and replayed in the suite (COBALTIX_REPLAY). Prints one JSON
// object: the step's status code and what the drive said.
//
//   download DEVICE      IDENTIFY, then one 512-byte DOWNLOAD MICROCODE segment (mode 03h)
//                        by the path the channel picks for DEVICE
//   satdownload DEVICE   the same through SAT blocks whatever the bus, so the status read-back
//                        (RETURN RESPONSE INFORMATION) follows the refused segment
//   descdownload DEVICE  first asks for descriptor-format sense (D_SENSE in the control mode
//                        page, which libata lets MODE SELECT change), then as download
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/JsonText.h"
#include "common/StatusCodes.h"
#include "device/CAtaDevice.h"
#include "platform/factory/PlatformFactory.h"

namespace cobaltix {
namespace {

constexpr int kExitUsage = 2;
constexpr uint32_t kOneBlock = 1;
constexpr uint32_t kTimeoutMs = 30000;

// MODE SELECT(6), page format, with the control mode page as libata keeps it (GLTSD set,
// the self-test time 30 s) but D_SENSE set: libata accepts a change of that bit alone.
constexpr uint8_t kModeSelect6[6] = {0x15, 0x10, 0x00, 0x00, 16, 0x00};
constexpr uint8_t kControlPageWithDSense[16] = {0x00, 0x00, 0x00, 0x00, 0x0A, 0x0A, 0x06, 0x00,
                                                0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x1E};

int AskForDescriptorSense(IDeviceIo& io, Handle handle) {
  uint8_t parameters[sizeof kControlPageWithDSense];
  std::memcpy(parameters, kControlPageWithDSense, sizeof parameters);
  ScsiRequest request;
  std::memcpy(request.cdb, kModeSelect6, sizeof kModeSelect6);
  request.cdbLength = sizeof kModeSelect6;
  request.direction = ScsiDirection::ToDevice;
  request.data = parameters;
  request.dataLength = sizeof parameters;
  request.timeoutMs = kTimeoutMs;
  const ScsiResult result = io.SendScsi(handle, request);
  return result.requestFailed ? -1 : result.scsiStatus;
}

int Run(const std::string& step, const std::string& path) {
  std::unique_ptr<Platform> platform = CreatePlatformOrTellWhy();
  if (!platform) return kExitRecordingRefused;
  CAtaDevice device(platform->Io());
  json::Value out{{"step", step}};
  Handle handle = kInvalidHandle;
  DeviceResult code = device.Open(path, &handle);
  if (status::Succeeded(code)) {
    if (step == "satdownload") device.ForceTransport(AtaTransport::kSat);
    if (step == "descdownload") {
      out["modeSelect"] = AskForDescriptorSense(platform->Io(), handle);
    }
    uint8_t identify[kIdentifySize] = {};
    code = device.Identify(identify);
    out["identifyStatus"] = code.value();
    out["model"] = ReadDriveIdentity(identify).model;
    const uint8_t segment[512] = {};
    code = device.DownloadMicrocode(kOneBlock, 0, segment);
    device.Close();
  }
  out["status"] = code.value();
  std::printf("%s\n", json::Text(out).c_str());
  return 0;
}

}  // namespace
}  // namespace cobaltix

int main(int argc, char** argv) {
  const std::string step = argc == 3 ? argv[1] : "";
  if (step != "download" && step != "satdownload" && step != "descdownload") {
    std::fprintf(stderr, "usage: cobaltix-record-steps download|satdownload|descdownload DEVICE\n");
    return cobaltix::kExitUsage;
  }
  return cobaltix::Run(argv[1], argv[2]);
}
