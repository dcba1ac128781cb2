#include "device/CAtaChannel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "common/StatusCodes.h"
#include "device/SatCommandBlock.h"
#include "device/SatSense.h"

namespace cobaltix {

namespace {

constexpr uint8_t kScsiGood = 0x00;
constexpr uint8_t kScsiCheckCondition = 0x02;
constexpr uint8_t kAtaStatusErr = 0x01;
constexpr uint8_t kAtaStatusDrq = 0x08;
constexpr uint8_t kAtaStatusDf = 0x20;
constexpr uintptr_t kTransferAlignment = 64;
constexpr uint32_t kReadBackTimeOutSeconds = 70;

uint32_t ToMilliseconds(uint32_t seconds) {
  const uint64_t ms = static_cast<uint64_t>(seconds) * 1000u;
  return static_cast<uint32_t>(std::min<uint64_t>(ms, std::numeric_limits<uint32_t>::max()));
}

// Three times the transfer plus 63 bytes, used from its first 64-byte aligned address,
// which always leaves room for the whole transfer.
class BounceBuffer {
 public:
  bool Allocate(const CAtaChannel::BufferAllocator& allocator, uint32_t dataLength) {
    const size_t allocation = static_cast<size_t>(dataLength) * 3 + 63;
    m_storage = allocator(allocation);
    if (!m_storage) return false;
    std::memset(m_storage.get(), 0, allocation);
    const uintptr_t address = reinterpret_cast<uintptr_t>(m_storage.get());
    const uintptr_t aligned = (address + kTransferAlignment - 1) & ~(kTransferAlignment - 1);
    m_data = m_storage.get() + (aligned - address);
    return true;
  }
  uint8_t* Data() const { return m_data; }

 private:
  std::unique_ptr<uint8_t[]> m_storage;
  uint8_t* m_data = nullptr;
};

// The number of bytes the device really moved, from the residual count.
uint32_t ReturnedLength(uint32_t requested, int32_t resid) {
  if (resid <= 0) return requested;
  if (static_cast<uint32_t>(resid) >= requested) return 0;
  return requested - static_cast<uint32_t>(resid);
}

// "drive reported ERR, error 04h (status 51h)": the registers a failed command left.
std::string DescribeRegisters(uint8_t status, uint8_t error) {
  std::string flags;
  if (status & kAtaStatusErr) flags += "ERR";
  if (status & kAtaStatusDf) flags += flags.empty() ? "DF" : "/DF";
  if (status & kAtaStatusDrq) flags += flags.empty() ? "DRQ" : "/DRQ";
  char text[80];
  if (flags.empty()) {
    std::snprintf(text, sizeof text, "drive reported status %02Xh, error %02Xh", status, error);
  } else {
    std::snprintf(text, sizeof text, "drive reported %s, error %02Xh (status %02Xh)", flags.c_str(), error, status);
  }
  return text;
}

std::string DescribeSense(const SenseInfo& sense) {
  if (!sense.valid) return "CHECK CONDITION without readable sense data";
  char text[80];
  std::snprintf(text, sizeof text, "CHECK CONDITION, sense key %Xh, ASC/ASCQ %02Xh/%02Xh", sense.senseKey, sense.asc,
                sense.ascq);
  return text;
}

// Why a pass-through request failed before a SCSI status came back.
std::string DescribeRequestFailure(const ScsiResult& result) {
  if (result.error != 0) return std::string("SG_IO failed: ") + std::strerror(result.error);
  char text[80];
  std::snprintf(text, sizeof text, "SG_IO failed: host status %04Xh, driver status %04Xh", result.hostStatus,
                result.driverStatus);
  return text;
}

std::string DescribeScsiStatus(uint8_t scsiStatus) {
  char text[40];
  std::snprintf(text, sizeof text, "SCSI status %02Xh", scsiStatus);
  return text;
}

DeviceResult NoMemory(uint32_t length) {
  return {status::kNoMemory, "no memory for a bounce buffer of " + std::to_string(length) + " bytes"};
}

}  // namespace

std::unique_ptr<uint8_t[]> CAtaChannel::DefaultAllocator(size_t size) {
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]());
}

CAtaChannel::CAtaChannel(IDeviceIo& io) : m_io(io) {}

CAtaChannel::~CAtaChannel() { Close(); }

DeviceResult CAtaChannel::Open(const std::string& path, Handle* handleOut) {
  Close();
  int error = 0;
  m_hDevice = m_io.Open(path, &error);
  if (handleOut != nullptr) *handleOut = m_hDevice;
  if (m_hDevice == kInvalidHandle) {
    m_nLastError = error;
    return {status::kOpenFailed, "cannot open " + path + (error != 0 ? std::string(": ") + std::strerror(error) : "")};
  }
  m_nLastError = 0;
  // Decided once per open: a failed query means the device is driven directly.
  m_bUsbBus = m_io.IsUsbBus(m_hDevice);
  return status::kSuccess;
}

DeviceResult CAtaChannel::Close() {
  if (m_hDevice != kInvalidHandle) {
    m_io.Close(m_hDevice);
    m_hDevice = kInvalidHandle;
  }
  m_bUsbBus = false;
  return status::kSuccess;
}

DeviceResult CAtaChannel::SendCommand(ATA_COMMAND& command, bool readBack) {
  m_bBridgeRefused = false;
  m_lastSense = SenseInfo();
  m_lastRegisters.reset();
  return m_bUsbBus ? SendSat(command, readBack) : SendDirect(command);
}

DeviceResult CAtaChannel::SendSat(ATA_COMMAND& command, bool readBack) {
  BounceBuffer bounce;
  if (command.DataLength != 0) {
    if (!bounce.Allocate(m_allocator, command.DataLength)) return NoMemory(command.DataLength);
    if (command.Direction == kDirToDevice && command.Data != nullptr) {
      std::memcpy(bounce.Data(), command.Data, command.DataLength);
    }
  }

  ScsiRequest request;
  request.cdbLength = static_cast<uint8_t>(BuildSatCommandBlock(command, request.cdb));
  if (command.DataLength == 0) {
    request.direction = ScsiDirection::None;
  } else if (command.Direction == kDirToDevice) {
    request.direction = ScsiDirection::ToDevice;
  } else if (command.Direction == kDirFromDevice) {
    request.direction = ScsiDirection::FromDevice;
  } else {
    request.direction = ScsiDirection::None;
  }
  request.data = bounce.Data();
  request.dataLength = command.DataLength;
  request.timeoutMs = ToMilliseconds(command.TimeOut);

  const ScsiResult result = m_io.SendScsi(m_hDevice, request);
  m_nLastError = result.requestFailed ? result.error : 0;
  if (!result.requestFailed && result.scsiStatus == kScsiCheckCondition) {
    m_lastSense = ParseSense(request.sense, std::min<size_t>(result.senseLength, kSenseBufferSize));
    m_bBridgeRefused = m_lastSense.IsPassThroughRefused();
  }

  // Asked for whatever the outcome: the registers tell why a segment failed, too.
  const bool readBackDone = readBack && ReadBackStatus(command);
  if (readBackDone) {
    AtaRegisters r;
    r.error = command.SatTaskFile[0];
    r.count = command.SatTaskFile[1];
    r.lba[0] = command.SatTaskFile[2];
    r.lba[1] = command.SatTaskFile[3];
    r.lba[2] = command.SatTaskFile[4];
    r.device = command.SatTaskFile[5];
    r.status = command.SatTaskFile[6];
    m_lastRegisters = r;
  }

  if (!result.requestFailed && result.scsiStatus == kScsiGood) {
    if (command.Direction == kDirFromDevice && command.Data != nullptr) {
      const uint32_t returned = ReturnedLength(request.dataLength, result.resid);
      if (returned != 0) {
        std::memcpy(command.Data, bounce.Data(), returned);
        command.DataLength = returned;
      }
    }
    return status::kSuccess;
  }
  if (result.requestFailed) return {status::kSatFailed, DescribeRequestFailure(result)};
  if (result.scsiStatus != kScsiCheckCondition) return {status::kSatFailed, DescribeScsiStatus(result.scsiStatus)};
  // The registers say most: from the read-back when there was one, else from the sense.
  const SenseInfo sense = ParseSense(request.sense, std::min<size_t>(result.senseLength, kSenseBufferSize));
  if (readBackDone && (command.SatTaskFile[6] & (kAtaStatusErr | kAtaStatusDf | kAtaStatusDrq))) {
    return {status::kDeviceRejected, DescribeRegisters(command.SatTaskFile[6], command.SatTaskFile[0])};
  }
  if (sense.hasRegisters) {
    return {status::kDeviceRejected,
            DescribeRegisters(sense.registers.status, sense.registers.error) + "; " + DescribeSense(sense)};
  }
  return {status::kDeviceRejected, DescribeSense(sense)};
}

DeviceResult CAtaChannel::SendDirect(ATA_COMMAND& command) {
  const bool hasData = command.Direction != kDirNone && command.DataLength != 0;
  BounceBuffer bounce;
  if (command.DataLength != 0 && !bounce.Allocate(m_allocator, command.DataLength)) {
    return NoMemory(command.DataLength);
  }
  std::memset(command.OutTaskFile, 0, sizeof command.OutTaskFile);
  if (hasData && command.Direction == kDirToDevice && command.Data != nullptr) {
    std::memcpy(bounce.Data(), command.Data, command.DataLength);
  }

  ScsiRequest request;
  request.cdbLength = static_cast<uint8_t>(BuildTaskFileCommandBlock(command, request.cdb));
  if (hasData) {
    request.direction = command.Direction == kDirToDevice ? ScsiDirection::ToDevice : ScsiDirection::FromDevice;
    request.data = bounce.Data();
    request.dataLength = command.DataLength;
  }
  request.timeoutMs = ToMilliseconds(command.TimeOut);

  const ScsiResult result = m_io.SendScsi(m_hDevice, request);
  m_nLastError = result.requestFailed ? result.error : 0;
  if (result.requestFailed) return {status::kPassThroughFailed, DescribeRequestFailure(result)};
  if (result.scsiStatus != kScsiGood && result.scsiStatus != kScsiCheckCondition) {
    return {status::kPassThroughFailed, DescribeScsiStatus(result.scsiStatus)};
  }

  const SenseInfo sense = ParseSense(request.sense, std::min<size_t>(result.senseLength, kSenseBufferSize));
  m_lastSense = sense;
  const bool dataIn = hasData && command.Direction != kDirToDevice;
  // Data that reached the device come back even when Status reports an error.
  const bool reachedDevice = result.scsiStatus == kScsiGood || sense.hasRegisters;
  if (reachedDevice && dataIn && command.Data != nullptr) {
    std::memcpy(command.Data, bounce.Data(), command.DataLength);
  }
  if (!sense.hasRegisters) {
    // A data-in command goes without CK_COND: GOOD status with its data is its success.
    // Otherwise, without the returned registers nothing says the command succeeded.
    if (dataIn && result.scsiStatus == kScsiGood) return status::kSuccess;
    return {status::kPassThroughFailed, result.scsiStatus == kScsiGood ? "no ATA registers came back"
                                                                       : DescribeSense(sense) + ", no ATA registers"};
  }

  const AtaRegisters& r = sense.registers;
  m_lastRegisters = r;
  command.OutTaskFile[0] = r.error;
  command.OutTaskFile[1] = r.count;
  command.OutTaskFile[2] = r.lba[0];
  command.OutTaskFile[3] = r.lba[1];
  command.OutTaskFile[4] = r.lba[2];
  command.OutTaskFile[5] = r.device;
  command.OutTaskFile[6] = r.status;
  if (r.status & (kAtaStatusErr | kAtaStatusDrq))
    return {status::kDeviceRejected, DescribeRegisters(r.status, r.error)};
  // CK_COND makes a successful command end in CHECK CONDITION with "ATA pass-through
  // information available"; any other CHECK CONDITION is the SAT layer refusing it.
  if (result.scsiStatus == kScsiCheckCondition && !sense.IsPassThroughInfo()) {
    return {status::kDeviceRejected, DescribeSense(sense)};
  }
  return status::kSuccess;
}

bool CAtaChannel::ReadBackStatus(ATA_COMMAND& command) {
  BounceBuffer buffer;
  if (!buffer.Allocate(m_allocator, kReturnInfoLength)) return false;

  ScsiRequest request;
  request.cdbLength = static_cast<uint8_t>(BuildReturnInfoCommandBlock(request.cdb));
  request.direction = ScsiDirection::FromDevice;
  request.data = buffer.Data();
  request.dataLength = kReturnInfoLength;
  request.timeoutMs = ToMilliseconds(kReadBackTimeOutSeconds);

  const ScsiResult result = m_io.SendScsi(m_hDevice, request);
  if (result.requestFailed || result.scsiStatus != kScsiGood) return false;
  AtaRegisters r;
  if (!ParseAtaStatusDescriptor(buffer.Data(), kReturnInfoLength, &r)) return false;

  command.SatTaskFile[0] = r.error;
  command.SatTaskFile[1] = r.count;
  command.SatTaskFile[2] = r.lba[0];
  command.SatTaskFile[3] = r.lba[1];
  command.SatTaskFile[4] = r.lba[2];
  command.SatTaskFile[5] = r.device;
  command.SatTaskFile[6] = r.status;
  if (r.extend) {
    command.SatExtTaskFile[1] = r.countHigh;
    command.SatExtTaskFile[2] = r.lba[3];
    command.SatExtTaskFile[3] = r.lba[4];
    command.SatExtTaskFile[4] = r.lba[5];
  }
  return true;
}

}  // namespace cobaltix
