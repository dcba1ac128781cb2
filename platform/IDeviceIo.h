#pragma once
// The device channel's seam to the system: every command block to a drive goes
// through SendScsi, so a test can replay it and the simulated layer can answer it.
#include <cstdint>
#include <string>

#include "platform/DeviceTypes.h"

namespace cobaltix {

enum class ScsiDirection : uint8_t { None, ToDevice, FromDevice };

inline constexpr int kSenseBufferSize = 32;

// One SCSI pass-through request (SG_IO on Linux).
struct ScsiRequest {
  uint8_t cdb[16] = {};
  uint8_t cdbLength = 0;
  ScsiDirection direction = ScsiDirection::None;
  uint8_t* data = nullptr;  // aligned transfer buffer, or null when dataLength is 0
  uint32_t dataLength = 0;
  uint32_t timeoutMs = 0;
  uint8_t sense[kSenseBufferSize] = {};  // filled by the device
};

// What came back. requestFailed covers a failed ioctl and any host or driver error;
// otherwise scsiStatus is the SCSI status byte (0 GOOD, 2 CHECK CONDITION, 8 BUSY ...).
struct ScsiResult {
  bool requestFailed = false;
  int error = 0;  // errno of a failed ioctl
  uint8_t scsiStatus = 0;
  uint16_t hostStatus = 0;
  uint16_t driverStatus = 0;
  int32_t resid = 0;        // bytes not transferred
  uint8_t senseLength = 0;  // valid bytes in ScsiRequest::sense
};

class IDeviceIo {
 public:
  virtual ~IDeviceIo() = default;
  // Opens a disk or volume path read-only (commands need no write access); kInvalidHandle
  // and errno-style error on failure.
  virtual Handle Open(const std::string& path, int* error) = 0;
  virtual void Close(Handle handle) = 0;
  // True when the opened device sits on a USB bus (decides the SAT path).
  virtual bool IsUsbBus(Handle handle) = 0;
  virtual ScsiResult SendScsi(Handle handle, ScsiRequest& request) = 0;
  // kMediaFixed or kMediaRemovable; false when the query fails.
  virtual bool GetMediaType(Handle handle, uint32_t* mediaType) = 0;
  virtual bool GetDeviceNumber(Handle handle, STORAGE_DEVICE_NUMBER* number) = 0;
  // The removable-media flag of the device descriptor; false when the query fails.
  virtual bool GetRemovableMedia(Handle handle, bool* removable) = 0;
  // The kernel's sequence number of the opened disk (sysfs diskseq), new for every disk
  // that appears, also at a reused name; false where the kernel (or a layer) has none.
  virtual bool GetDiskSeq(Handle handle, uint64_t* diskSeq) {
    (void)handle;
    (void)diskSeq;
    return false;
  }
};

}  // namespace cobaltix
