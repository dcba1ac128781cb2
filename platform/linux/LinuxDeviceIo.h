#pragma once
#include "platform/IDeviceIo.h"

namespace cobaltix {

class LinuxDeviceIo : public IDeviceIo {
 public:
  Handle Open(const std::string& path, int* error) override;
  void Close(Handle handle) override;
  bool IsUsbBus(Handle handle) override;
  ScsiResult SendScsi(Handle handle, ScsiRequest& request) override;
  bool GetMediaType(Handle handle, uint32_t* mediaType) override;
  bool GetDeviceNumber(Handle handle, STORAGE_DEVICE_NUMBER* number) override;
  bool GetRemovableMedia(Handle handle, bool* removable) override;
};

}  // namespace cobaltix
