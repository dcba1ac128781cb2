/*
 * Extracts the sense key, the additional codes and any returned ATA registers from SCSI sense
 * data. ParseSense picks the descriptor or fixed layout from the response code, and an unknown
 * code leaves the result invalid. ParseAtaStatusDescriptor serves both the descriptor walk and
 * callers that hold a bare descriptor. Lengths are checked before fields are read, so short data
 * yields fewer fields.
 */
#include "device/SatSense.h"

#include <algorithm>

namespace cobaltix {

namespace {

constexpr uint8_t kResponseCodeMask = 0x7F;  // without the VALID bit
constexpr uint8_t kFixedCurrent = 0x70;
constexpr uint8_t kFixedDeferred = 0x71;
constexpr uint8_t kDescriptorCurrent = 0x72;
constexpr uint8_t kDescriptorDeferred = 0x73;
constexpr size_t kSenseHeaderLength = 8;
constexpr size_t kDescriptorSize = 2 + kAtaStatusReturnLength;
constexpr size_t kFixedWithAscq = 14;

void ParseDescriptorFormat(const uint8_t* sense, size_t length, SenseInfo* info) {
  if (length < 4) return;
  info->valid = true;
  info->descriptorFormat = true;
  info->senseKey = sense[1] & 0x0F;
  info->asc = sense[2];
  info->ascq = sense[3];
  // The key and codes already stored stay valid even when the data stop before the descriptor
  // list.
  if (length < kSenseHeaderLength) return;
  // The shorter of the bytes received and the length announced wins: 32 bytes with sense[7] = 14
  // end the walk at 22.
  const size_t end = std::min(length, kSenseHeaderLength + sense[7]);
  size_t offset = kSenseHeaderLength;
  while (offset + 2 <= end) {
    const uint8_t type = sense[offset];
    // At least 2, so the walk moves forward even over a descriptor with an empty body.
    const size_t size = 2 + static_cast<size_t>(sense[offset + 1]);
    if (offset + size > end) break;
    if (type == kAtaStatusReturnDescriptor && ParseAtaStatusDescriptor(sense + offset, size, &info->registers)) {
      info->hasRegisters = true;
      return;
    }
    offset += size;
  }
}

void ParseFixedFormat(const uint8_t* sense, size_t length, SenseInfo* info) {
  if (length < 3) return;
  info->senseKey = sense[2] & 0x0F;
  // ASCQ is byte 13, so 14 bytes are needed both in the buffer and by the sense data's own count:
  // an additional length of 6 or more.
  if (length < kFixedWithAscq || sense[7] + kSenseHeaderLength < kFixedWithAscq) {
    // No ASC/ASCQ: the key alone is still worth reporting.
    info->valid = true;
    return;
  }
  info->valid = true;
  info->asc = sense[12];
  info->ascq = sense[13];
  if (info->asc != kAscPassThroughInfo || info->ascq != kAscqPassThroughInfo) return;
  AtaRegisters& r = info->registers;
  r.error = sense[3];
  r.status = sense[4];
  r.device = sense[5];
  r.count = sense[6];
  // This layout carries only the low register bytes; countHigh and lba[3] to lba[5] stay 0 even
  // when extend is set.
  r.extend = (sense[8] & 0x80) != 0;
  r.lba[0] = sense[9];
  r.lba[1] = sense[10];
  r.lba[2] = sense[11];
  info->hasRegisters = true;
}

}  // namespace

SenseInfo ParseSense(const uint8_t* sense, size_t length) {
  SenseInfo info;
  if (sense == nullptr || length == 0) return info;
  // Masking off the top bit makes F0h select the same layout as 70h.
  switch (sense[0] & kResponseCodeMask) {
    case kDescriptorCurrent:
    case kDescriptorDeferred:
      ParseDescriptorFormat(sense, length, &info);
      break;
    case kFixedCurrent:
    case kFixedDeferred:
      ParseFixedFormat(sense, length, &info);
      break;
    default:
      break;
  }
  return info;
}

bool ParseAtaStatusDescriptor(const uint8_t* data, size_t length, AtaRegisters* registers) {
  // 14 bytes are required, the 2-byte header plus a body of 12; bytes after them are ignored.
  if (data == nullptr || length < kDescriptorSize) return false;
  if (data[0] != kAtaStatusReturnDescriptor || data[1] != kAtaStatusReturnLength) return false;
  AtaRegisters r;
  r.extend = (data[2] & 0x01) != 0;
  r.error = data[3];
  r.countHigh = data[4];
  r.count = data[5];
  r.lba[3] = data[6];
  r.lba[0] = data[7];
  r.lba[4] = data[8];
  r.lba[1] = data[9];
  r.lba[5] = data[10];
  r.lba[2] = data[11];
  r.device = data[12];
  r.status = data[13];
  *registers = r;
  return true;
}

}  // namespace cobaltix
