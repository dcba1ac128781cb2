#include "device/CAtaDevice.h"

#include "common/StatusCodes.h"

namespace cobaltix {

// Placeholder until the commands land.
int CAtaDevice::Identify(uint8_t*) { return status::kSatFailed; }
int CAtaDevice::StandbyImmediate() { return status::kSatFailed; }
int CAtaDevice::DownloadMicrocode(uint32_t, uint32_t, const uint8_t*) { return status::kSatFailed; }
void GetAtaString(const uint8_t*, int, int, char* text, int textSize) {
  for (int i = 0; i < textSize; ++i) text[i] = 0;
}

}  // namespace cobaltix
