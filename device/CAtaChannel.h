#pragma once
// One open device: sends each ATA command either as a task file (ATA PASS-THROUGH(16)
// with CK_COND) or, on a USB bus, wrapped in a SAT command block.
#include <string>

#include "device/AtaTypes.h"
#include "platform/IDeviceIo.h"

namespace cobaltix {

inline constexpr int kVolumeSlots = 32;

class CAtaChannel {
 public:
  explicit CAtaChannel(IDeviceIo& io);
  ~CAtaChannel();
  CAtaChannel(const CAtaChannel&) = delete;
  CAtaChannel& operator=(const CAtaChannel&) = delete;

  // 0 or status::kOpenFailed. handleOut, when given, receives the new handle.
  int Open(const std::string& path, Handle* handleOut = nullptr);
  // Closes m_hDevice; the volume slots are left alone.
  int Close();
  int SendCommand(_ATA_COMMAND& command, bool readBack);

  bool IsOpen() const { return m_hDevice != kInvalidHandle; }
  IDeviceIo& Io() { return m_io; }

  Handle m_hDevice = kInvalidHandle;
  bool m_bUsbBus = false;
  // Held volumes, one slot per DriveMask bit; used only by the volume lock.
  Handle m_hVolume[kVolumeSlots];
  std::string m_strVolume[kVolumeSlots];

 private:
  IDeviceIo& m_io;
};

}  // namespace cobaltix
