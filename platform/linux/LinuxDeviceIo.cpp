#include "platform/linux/LinuxDeviceIo.h"

#include <cerrno>

namespace cobaltix {

// Placeholder until the SG_IO adapter lands: every device fails to open.
Handle LinuxDeviceIo::Open(const std::string&, int* error) {
  if (error) *error = ENOSYS;
  return kInvalidHandle;
}
void LinuxDeviceIo::Close(Handle) {}
bool LinuxDeviceIo::IsUsbBus(Handle) { return false; }
ScsiResult LinuxDeviceIo::SendScsi(Handle, ScsiRequest&) {
  ScsiResult r;
  r.requestFailed = true;
  r.error = ENOSYS;
  return r;
}
bool LinuxDeviceIo::GetMediaType(Handle, uint32_t*) { return false; }
bool LinuxDeviceIo::GetDeviceNumber(Handle, STORAGE_DEVICE_NUMBER*) { return false; }
bool LinuxDeviceIo::GetRemovableMedia(Handle, bool*) { return false; }

}  // namespace cobaltix
