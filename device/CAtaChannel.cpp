#include "device/CAtaChannel.h"

#include "common/StatusCodes.h"

namespace cobaltix {

// Placeholder until the channel lands.
CAtaChannel::CAtaChannel(IDeviceIo& io) : m_io(io) {
  for (Handle& h : m_hVolume) h = kInvalidHandle;
}
CAtaChannel::~CAtaChannel() { Close(); }
int CAtaChannel::Open(const std::string&, Handle* handleOut) {
  if (handleOut) *handleOut = kInvalidHandle;
  return status::kOpenFailed;
}
int CAtaChannel::Close() { return status::kSuccess; }
int CAtaChannel::SendCommand(_ATA_COMMAND&, bool) { return status::kSatFailed; }

}  // namespace cobaltix
