/*
 * Sends one ATA command at a time through an open handle as a SCSI request, and turns the outcome
 * into a status code with a readable detail. Open must come first: it picks the transport that
 * SendCommand later branches on. Both branches move data through an aligned, zeroed bounce buffer
 * and clamp the time-out to 32 bits. The bridge branch judges by SCSI status and can issue a
 * second request for the registers, while the direct branch takes them from the sense data. Sense,
 * registers and received length are kept in members that the next send overwrites, and nothing
 * here locks them.
 */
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

// Multiplies in 64 bits and clamps, so a huge time-out becomes the longest one instead of wrapping
// to a short one: 70 gives 70000, while 4294968 would exceed 32 bits and gives 4294967295.
uint32_t ToMilliseconds(uint32_t seconds) {
  const uint64_t ms = static_cast<uint64_t>(seconds) * 1000u;
  return static_cast<uint32_t>(std::min<uint64_t>(ms, std::numeric_limits<uint32_t>::max()));
}

// Three times the transfer plus 63 bytes, used from its first 64-byte aligned address,
// which always leaves room for the whole transfer.
class BounceBuffer {
 public:
  bool Allocate(const CAtaChannel::BufferAllocator& allocator, uint32_t dataLength) {
    // Widened before the multiplication so that the product is computed in size_t. For 512 bytes
    // this is 1599; aligning skips at most 63 of them, so at least 1536 remain.
    const size_t allocation = static_cast<size_t>(dataLength) * 3 + 63;
    m_storage = allocator(allocation);
    if (!m_storage) return false;
    // Cleared here as well because the allocator is replaceable. Bytes the device never delivers
    // then read as zero, not as old heap contents.
    std::memset(m_storage.get(), 0, allocation);
    const uintptr_t address = reinterpret_cast<uintptr_t>(m_storage.get());
    // Rounds up to the next multiple of 64: address 1010h becomes 104Fh, masked to 1040h, so the
    // data start 30h bytes into the storage. m_storage keeps the original pointer, which is the
    // one that must be freed.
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
  // Flags are joined with a slash in this fixed order: status 51h has only bit 0 of the three and
  // gives "ERR", 21h gives "ERR/DF".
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
  // An errno explains the failure best; without one, the host and driver status are all there is
  // to report.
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
  // The nothrow form returns null when memory is short, which ends as status::kNoMemory instead of
  // an exception.
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]());
}

CAtaChannel::CAtaChannel(IDeviceIo& io) : m_io(io) {}

CAtaChannel::~CAtaChannel() { Close(); }

DeviceResult CAtaChannel::Open(const std::string& path, Handle* handleOut) {
  Close();
  int error = 0;
  m_handle = m_io.Open(path, &error);
  // Written before the check, so after a failed open the caller holds kInvalidHandle and not a
  // stale value.
  if (handleOut != nullptr) *handleOut = m_handle;
  if (m_handle == kInvalidHandle) {
    m_lastError = error;
    return {status::kOpenFailed, "cannot open " + path + (error != 0 ? std::string(": ") + std::strerror(error) : "")};
  }
  m_lastError = 0;
  // Decided once per open: a failed query means the device is driven directly.
  m_transport = m_io.IsUsbBus(m_handle) ? AtaTransport::kSat : AtaTransport::kDirect;
  return status::kSuccess;
}

// May be called repeatedly: Open and the destructor both call it, and the invalid handle marks
// that nothing is left to close. Resetting the transport also ends a forced one.
DeviceResult CAtaChannel::Close() {
  if (m_handle != kInvalidHandle) {
    m_io.Close(m_handle);
    m_handle = kInvalidHandle;
  }
  m_transport = AtaTransport::kDirect;
  return status::kSuccess;
}

DeviceResult CAtaChannel::SendCommand(const AtaCommand& command, bool readBack) {
  m_bridgeRefused = false;
  m_lastSense = SenseInfo();
  m_lastRegisters.reset();
  // Starts as the full request; only a bridge transfer with a usable residual count lowers it.
  m_lastReceived = IsDataIn(command.protocol) ? TransferLength(command) : 0;
  // The direct path needs no readBack, since its registers arrive with the sense data of the same
  // request.
  return m_transport == AtaTransport::kSat ? SendSat(command, readBack) : SendDirect(command);
}

DeviceResult CAtaChannel::SendSat(const AtaCommand& command, bool readBack) {
  const uint32_t length = TransferLength(command);
  BounceBuffer bounce;
  // A command without data allocates nothing, so Data() stays null and the request carries a null
  // pointer with length 0.
  if (length != 0) {
    if (!bounce.Allocate(m_allocator, length)) return NoMemory(length);
    if (IsDataOut(command.protocol)) std::memcpy(bounce.Data(), command.data.data(), length);
  }

  ScsiRequest request;
  request.cdbLength = static_cast<uint8_t>(BuildSatCommandBlock(command, request.cdb));
  if (length == 0) {
    request.direction = ScsiDirection::None;
  } else {
    request.direction = IsDataIn(command.protocol) ? ScsiDirection::FromDevice : ScsiDirection::ToDevice;
  }
  request.data = bounce.Data();
  request.dataLength = length;
  request.timeoutMs = ToMilliseconds(command.timeOutSeconds);

  const ScsiResult result = m_io.SendScsi(m_handle, request);
  m_lastError = result.requestFailed ? result.error : 0;
  if (!result.requestFailed && result.scsiStatus == kScsiCheckCondition) {
    // The reported sense length is capped at the buffer's size, so parsing cannot run past the end
    // of request.sense.
    m_lastSense = ParseSense(request.sense, std::min<size_t>(result.senseLength, kSenseBufferSize));
    m_bridgeRefused = m_lastSense.IsPassThroughRefused();
  }

  // Asked for whatever the outcome: the registers tell why a segment failed, too.
  if (readBack) m_lastRegisters = ReadBackStatus();

  if (!result.requestFailed && result.scsiStatus == kScsiGood) {
    if (IsDataIn(command.protocol)) {
      // A residual count that leaves nothing is no report: length and buffer stay.
      const uint32_t returned = ReturnedLength(length, result.resid);
      if (returned != 0) {
        // Copies only what arrived: with 400 of 512 bytes returned, the last 112 bytes of the
        // caller's buffer keep their contents.
        std::memcpy(command.data.data(), bounce.Data(), returned);
        m_lastReceived = returned;
      }
    }
    return status::kSuccess;
  }
  if (result.requestFailed) return {status::kSatFailed, DescribeRequestFailure(result)};
  if (result.scsiStatus != kScsiCheckCondition) return {status::kSatFailed, DescribeScsiStatus(result.scsiStatus)};
  // The registers say most: from the read-back when there was one, else from the sense.
  const SenseInfo& sense = m_lastSense;
  // Read-back registers are used only if they show an error bit. A status of 50h has none of the
  // three, so the sense data explain the failure instead.
  if (m_lastRegisters && (m_lastRegisters->status & (kAtaStatusErr | kAtaStatusDf | kAtaStatusDrq))) {
    return {status::kDeviceRejected, DescribeRegisters(m_lastRegisters->status, m_lastRegisters->error)};
  }
  if (sense.hasRegisters) {
    return {status::kDeviceRejected,
            DescribeRegisters(sense.registers.status, sense.registers.error) + "; " + DescribeSense(sense)};
  }
  return {status::kDeviceRejected, DescribeSense(sense)};
}

DeviceResult CAtaChannel::SendDirect(const AtaCommand& command) {
  const uint32_t length = TransferLength(command);
  BounceBuffer bounce;
  if (length != 0) {
    if (!bounce.Allocate(m_allocator, length)) return NoMemory(length);
    if (IsDataOut(command.protocol)) std::memcpy(bounce.Data(), command.data.data(), length);
  }

  ScsiRequest request;
  request.cdbLength = static_cast<uint8_t>(BuildTaskFileCommandBlock(command, request.cdb));
  if (length != 0) {
    request.direction = IsDataIn(command.protocol) ? ScsiDirection::FromDevice : ScsiDirection::ToDevice;
    request.data = bounce.Data();
    request.dataLength = length;
  }
  request.timeoutMs = ToMilliseconds(command.timeOutSeconds);

  const ScsiResult result = m_io.SendScsi(m_handle, request);
  m_lastError = result.requestFailed ? result.error : 0;
  if (result.requestFailed) return {status::kPassThroughFailed, DescribeRequestFailure(result)};
  // CHECK CONDITION is let through because on this path it can also accompany success; any other
  // status carries no answer from the drive.
  if (result.scsiStatus != kScsiGood && result.scsiStatus != kScsiCheckCondition) {
    return {status::kPassThroughFailed, DescribeScsiStatus(result.scsiStatus)};
  }

  const SenseInfo sense = ParseSense(request.sense, std::min<size_t>(result.senseLength, kSenseBufferSize));
  m_lastSense = sense;
  const bool dataIn = length != 0 && IsDataIn(command.protocol);
  // Data that reached the device come back even when Status reports an error.
  const bool reachedDevice = result.scsiStatus == kScsiGood || sense.hasRegisters;
  // Copies the full length without consulting the residual count, and does so before the registers
  // are judged, so a rejected command can still fill the caller's buffer.
  if (reachedDevice && dataIn) std::memcpy(command.data.data(), bounce.Data(), length);
  if (!sense.hasRegisters) {
    // A data-in command goes without CK_COND: GOOD status with its data is its success.
    // Otherwise, without the returned registers nothing says the command succeeded.
    if (dataIn && result.scsiStatus == kScsiGood) return status::kSuccess;
    return {status::kPassThroughFailed, result.scsiStatus == kScsiGood ? "no ATA registers came back"
                                                                       : DescribeSense(sense) + ", no ATA registers"};
  }

  const AtaRegisters& r = sense.registers;
  // Stored before the status is examined, so LastRegisters also serves a command that is reported
  // as rejected.
  m_lastRegisters = r;
  if (r.status & (kAtaStatusErr | kAtaStatusDrq))
    return {status::kDeviceRejected, DescribeRegisters(r.status, r.error)};
  // CK_COND makes a successful command end in CHECK CONDITION with "ATA pass-through
  // information available"; any other CHECK CONDITION is the SAT layer refusing it.
  if (result.scsiStatus == kScsiCheckCondition && !sense.IsPassThroughInfo()) {
    return {status::kDeviceRejected, DescribeSense(sense)};
  }
  return status::kSuccess;
}

// Every failure here, from memory to an unparsable descriptor, gives an empty result, so the
// command's own outcome is reported without registers and not replaced by an error of the
// read-back.
std::optional<AtaRegisters> CAtaChannel::ReadBackStatus() {
  BounceBuffer buffer;
  if (!buffer.Allocate(m_allocator, kReturnInfoLength)) return std::nullopt;

  ScsiRequest request;
  request.cdbLength = static_cast<uint8_t>(BuildReturnInfoCommandBlock(request.cdb));
  request.direction = ScsiDirection::FromDevice;
  request.data = buffer.Data();
  request.dataLength = kReturnInfoLength;
  request.timeoutMs = ToMilliseconds(kReadBackTimeOutSeconds);

  const ScsiResult result = m_io.SendScsi(m_handle, request);
  if (result.requestFailed || result.scsiStatus != kScsiGood) return std::nullopt;
  AtaRegisters r;
  if (!ParseAtaStatusDescriptor(buffer.Data(), kReturnInfoLength, &r)) return std::nullopt;
  return r;
}

}  // namespace cobaltix
