/*
 * Adapts the simulated machine to the device interface, so code written against IDeviceIo can run
 * on it. Handles are opened and closed by the machine, not tracked here.
 */
#pragma once
#include "platform/IDeviceIo.h"
#include "platform/sim/SimMachine.h"

namespace cobaltix {

// Device access on the simulated machine.
class SimDeviceIo : public IDeviceIo {
 public:
  explicit SimDeviceIo(SimMachine& machine) : m_machine(machine) {}
  Handle Open(const std::string& path, int* error) override;
  void Close(Handle handle) override;
  bool IsUsbBus(Handle handle) override;
  ScsiResult SendScsi(Handle handle, ScsiRequest& request) override;
  bool GetMediaType(Handle handle, uint32_t* mediaType) override;
  bool GetDeviceNumber(Handle handle, STORAGE_DEVICE_NUMBER* number) override;
  bool GetRemovableMedia(Handle handle, bool* removable) override;
  bool GetDiskSeq(Handle handle, uint64_t* diskSeq) override;

 private:
  // Not owned: the machine must outlive this object.
  SimMachine& m_machine;
};

}  // namespace cobaltix
