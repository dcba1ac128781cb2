#pragma once
// Reading SCSI sense data returned for an ATA PASS-THROUGH command: the sense key and
// additional sense code, and the ATA registers a SAT layer reports back.
#include <cstddef>
#include <cstdint>

namespace cobaltix {

inline constexpr uint8_t kSenseNoSense = 0x00;
inline constexpr uint8_t kSenseRecoveredError = 0x01;
inline constexpr uint8_t kSenseIllegalRequest = 0x05;
inline constexpr uint8_t kSenseAbortedCommand = 0x0B;
// ASC/ASCQ 00h/1Dh: ATA PASS-THROUGH INFORMATION AVAILABLE.
inline constexpr uint8_t kAscPassThroughInfo = 0x00;
inline constexpr uint8_t kAscqPassThroughInfo = 0x1D;
inline constexpr uint8_t kAscInvalidOperationCode = 0x20;
inline constexpr uint8_t kAscInvalidFieldInCdb = 0x24;

inline constexpr uint8_t kAtaStatusReturnDescriptor = 0x09;
inline constexpr uint8_t kAtaStatusReturnLength = 0x0C;  // additional length of that descriptor

// The ATA registers returned by the device.
struct AtaRegisters {
  bool extend = false;  // the 48-bit high-order bytes below are valid
  uint8_t error = 0;
  uint8_t count = 0;
  uint8_t countHigh = 0;
  uint8_t lba[6] = {};  // lba[0] = LBA 7:0 ... lba[5] = LBA 47:40
  uint8_t device = 0;
  uint8_t status = 0;
};

struct SenseInfo {
  bool valid = false;  // response code 70h-73h (VALID bit ignored) with key and ASC readable
  bool descriptorFormat = false;
  uint8_t senseKey = 0;
  uint8_t asc = 0;
  uint8_t ascq = 0;
  bool hasRegisters = false;  // registers below came back
  AtaRegisters registers;

  // The SAT success report for a command sent with CK_COND.
  bool IsPassThroughInfo() const {
    return valid && asc == kAscPassThroughInfo && ascq == kAscqPassThroughInfo &&
           (senseKey == kSenseRecoveredError || senseKey == kSenseNoSense);
  }
  // The ATA PASS-THROUGH block itself was refused before any drive saw it: ILLEGAL REQUEST
  // with invalid command operation code (20h/00h) or invalid field in CDB (24h/00h), and no
  // ATA registers. A bridge without SAT answers every block so.
  bool IsPassThroughRefused() const {
    return valid && senseKey == kSenseIllegalRequest && !hasRegisters && ascq == 0x00 &&
           (asc == kAscInvalidOperationCode || asc == kAscInvalidFieldInCdb);
  }
};

// Parses `length` valid bytes of sense data. Never reads past `length`.
//
// Descriptor format (response code 72h current, 73h deferred):
//   0 response code | 1 bits 3:0 sense key | 2 ASC | 3 ASCQ | 7 additional length n
//   8 .. 8+n-1 descriptors, each: 0 type | 1 additional length m | 2 .. m+1 body
//   The list is walked for type 09h; a descriptor whose length runs past the data ends
//   the walk. ATA Status Return descriptor (09h, m = 0Ch):
//     2 bit 0 EXTEND | 3 Error | 4 Count 15:8 | 5 Count 7:0 | 6 LBA 31:24 | 7 LBA 7:0
//     8 LBA 39:32 | 9 LBA 15:8 | 10 LBA 47:40 | 11 LBA 23:16 | 12 Device | 13 Status
// Fixed format (70h current, 71h deferred; F0h/F1h with VALID):
//   2 bits 3:0 sense key | 3 Error | 4 Status | 5 Device | 6 Count 7:0 (INFORMATION)
//   7 additional length | 8 bit 7 EXTEND, bit 6 Count 15:8 nonzero, bit 5 LBA 47:24
//   nonzero | 9 LBA 7:0 | 10 LBA 15:8 | 11 LBA 23:16 | 12 ASC | 13 ASCQ
//   Registers are taken only with ASC/ASCQ 00h/1Dh: older kernels wrote other
//   fixed-format sense with the registers at different offsets.
SenseInfo ParseSense(const uint8_t* sense, size_t length);

// Takes over an ATA Status Return descriptor (09h 0Ch) found at the start of `data`,
// as the status read-back returns it. False, and nothing changed, otherwise.
bool ParseAtaStatusDescriptor(const uint8_t* data, size_t length, AtaRegisters* registers);

}  // namespace cobaltix
