/*
 * Passes each device call with its arguments to the machine and returns the answer as it is;
 * nothing is checked, cached or locked here.
 */
#include "platform/sim/SimDeviceIo.h"

namespace cobaltix {

Handle SimDeviceIo::Open(const std::string& path, int* error) { return m_machine.Open(path, error); }
void SimDeviceIo::Close(Handle handle) { m_machine.Close(handle); }
bool SimDeviceIo::IsUsbBus(Handle handle) { return m_machine.IsUsbBus(handle); }
// The request travels by non-const reference, so whatever the machine writes into it is visible to
// the caller.
ScsiResult SimDeviceIo::SendScsi(Handle handle, ScsiRequest& request) { return m_machine.SendScsi(handle, request); }
bool SimDeviceIo::GetMediaType(Handle handle, uint32_t* mediaType) { return m_machine.GetMediaType(handle, mediaType); }
bool SimDeviceIo::GetDeviceNumber(Handle handle, STORAGE_DEVICE_NUMBER* number) {
  return m_machine.GetDeviceNumber(handle, number);
}
bool SimDeviceIo::GetDiskSeq(Handle handle, uint64_t* diskSeq) { return m_machine.GetDiskSeq(handle, diskSeq); }

bool SimDeviceIo::GetRemovableMedia(Handle handle, bool* removable) {
  return m_machine.GetRemovableMedia(handle, removable);
}

}  // namespace cobaltix
