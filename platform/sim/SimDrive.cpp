#include "platform/sim/SimDrive.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/Sha256.h"
#include "platform/sim/SatConstants.h"

namespace cobaltix {

using namespace sim;

namespace {

constexpr uint64_t kSimulatedSectors = 3907029168ull;  // a 2 TB disk
constexpr uint16_t kNominalRotation = 5400;

// Writes text as an ATA string: two characters per word, the first in the high byte,
// blank-padded to words × 2 characters.
void PutAtaString(uint16_t* words, size_t wordCount, const std::string& text) {
  for (size_t i = 0; i < wordCount; ++i) {
    auto at = [&](size_t k) -> uint8_t { return k < text.size() ? static_cast<uint8_t>(text[k]) : ' '; };
    words[i] = static_cast<uint16_t>(at(2 * i) << 8 | at(2 * i + 1));
  }
}

bool WantsDataIn(uint8_t protocol, bool tDirIn) {
  switch (protocol) {
    case kProtocolPioIn:
    case kProtocolUdmaIn:
      return true;
    case kProtocolDma:
      return tDirIn;
    default:
      return false;
  }
}

}  // namespace

SimDrive::SimDrive(SimDiskConfig config) : m_config(std::move(config)), m_revision(m_config.revision) {
  m_last.command = kStatusReady;
}

// ATA PASS-THROUGH (12), A1h:
//   0 A1h | 1 MULTIPLE_COUNT 7:5, PROTOCOL 4:1, reserved 0 | 2 OFF_LINE 7:6, CK_COND 5,
//   T_TYPE 4, T_DIR 3, BYT_BLOK 2, T_LENGTH 1:0 | 3 Features | 4 Count | 5 LBA 7:0 |
//   6 LBA 15:8 | 7 LBA 23:16 | 8 Device | 9 Command | 10 reserved | 11 Control
// ATA PASS-THROUGH (16), 85h: bytes 1 and 2 as above with EXTEND in byte 1 bit 0, then
//   3 Features 15:8 | 4 Features 7:0 | 5 Count 15:8 | 6 Count 7:0 | 7 LBA 31:24 |
//   8 LBA 7:0 | 9 LBA 39:32 | 10 LBA 15:8 | 11 LBA 47:40 | 12 LBA 23:16 | 13 Device |
//   14 Command | 15 Control. Without EXTEND the high-order bytes are ignored.
SimDrive::PassThrough SimDrive::Decode(const ScsiRequest& request) {
  const uint8_t* c = request.cdb;
  PassThrough pt;
  pt.is16 = c[0] == kOpAtaPassThrough16;
  pt.multipleCount = c[1] >> 5;
  pt.protocol = (c[1] >> 1) & 0x0F;
  pt.extend = (c[1] & 0x01) != 0;
  pt.ckCond = (c[2] & kByte2CkCond) != 0;
  pt.tDirIn = (c[2] & kByte2TDirIn) != 0;
  pt.bytBlok = (c[2] & kByte2BytBlok) != 0;
  pt.tLength = c[2] & kByte2TLengthMask;
  Registers& r = pt.in;
  if (pt.is16) {
    r.features = c[4];
    r.count = c[6];
    r.lba = uint64_t{c[8]} | uint64_t{c[10]} << 8 | uint64_t{c[12]} << 16;
    r.device = c[13];
    r.command = c[14];
    if (pt.extend) {
      r.features |= static_cast<uint16_t>(c[3] << 8);
      r.count |= static_cast<uint16_t>(c[5] << 8);
      r.lba |= uint64_t{c[7]} << 24 | uint64_t{c[9]} << 32 | uint64_t{c[11]} << 40;
    }
  } else {
    r.features = c[3];
    r.count = c[4];
    r.lba = uint64_t{c[5]} | uint64_t{c[6]} << 8 | uint64_t{c[7]} << 16;
    r.device = c[8];
    r.command = c[9];
  }
  return pt;
}

ScsiResult SimDrive::Execute(ScsiRequest& request) {
  ScsiResult result;
  std::memset(request.sense, 0, sizeof request.sense);
  if (m_detached) {
    // An open handle on a removed disk: the kernel refuses the request.
    result.requestFailed = true;
    result.error = ENODEV;
    return result;
  }

  // What SG_IO checks before anything reaches the device.
  uint32_t length = request.direction == ScsiDirection::None ? 0 : request.dataLength;
  ScsiDirection direction = length == 0 ? ScsiDirection::None : request.direction;
  if (request.cdbLength == 0 || request.cdbLength > sizeof request.cdb) {
    result.requestFailed = true;
    result.error = EINVAL;
    return result;
  }
  if (length > 0 && request.data == nullptr) {
    result.requestFailed = true;
    result.error = EFAULT;
    return result;
  }
  if (length > m_config.maxTransferBytes) {
    // Larger than the queue's transfer limit: the request cannot be mapped.
    result.requestFailed = true;
    result.error = EINVAL;
    return result;
  }
  result.resid = static_cast<int32_t>(length);

  const uint8_t opcode = request.cdb[0];
  if (m_config.usbBus && !m_config.sat) {
    // A bridge without SAT knows neither pass-through block.
    FixedSense(result, request, kSenseKeyIllegalRequest, kAscInvalidOpcode, kAscqNone, -1);
    return result;
  }
  if (opcode != kOpAtaPassThrough12 && opcode != kOpAtaPassThrough16) {
    FixedSense(result, request, kSenseKeyIllegalRequest, kAscInvalidOpcode, kAscqNone, 0);
    return result;
  }
  if (request.cdbLength != (opcode == kOpAtaPassThrough16 ? 16 : 12)) {
    FixedSense(result, request, kSenseKeyIllegalRequest, kAscInvalidFieldInCdb, kAscqNone, 0);
    return result;
  }

  PassThrough pt = Decode(request);
  if (pt.protocol == kProtocolReturnResponse) {
    // RETURN RESPONSE INFORMATION: a USB bridge answers with the ATA Status Return
    // descriptor of the last command; the kernel's own SAT layer does not support it.
    if (!m_config.usbBus || !m_config.returnResponse || direction != ScsiDirection::FromDevice) {
      FixedSense(result, request, kSenseKeyIllegalRequest, kAscInvalidFieldInCdb, kAscqNone, 1);
      return result;
    }
    uint8_t descriptor[kAtaReturnDescriptorSize];
    WriteReturnDescriptor(descriptor);
    uint32_t n = std::min<uint32_t>(length, kAtaReturnDescriptorSize);
    std::memcpy(request.data, descriptor, n);
    result.resid = static_cast<int32_t>(length - n);
    return result;
  }

  int field = CheckBlock(pt, direction, length);
  if (field >= 0) {
    FixedSense(result, request, kSenseKeyIllegalRequest, kAscInvalidFieldInCdb, kAscqNone, field);
    return result;
  }

  AtaOutcome outcome = RunAta(pt, request.data, length, direction);
  m_last = outcome.out;
  m_lastExtend = pt.extend;
  result.resid = static_cast<int32_t>(length - outcome.transferred);
  if (outcome.error) {
    DescriptorSense(result, request, kSenseKeyAbortedCommand, kAscqNone);
  } else if (pt.ckCond) {
    // Success with the registers asked for: "ATA pass-through information available".
    DescriptorSense(result, request, kSenseKeyRecoveredError, kAscqAtaInfoAvailable);
  }
  return result;
}

int SimDrive::CheckBlock(const PassThrough& pt, ScsiDirection direction, uint32_t length) const {
  constexpr int kByte1 = 1;
  constexpr int kByte2 = 2;
  if (!pt.is16 && pt.extend) return kByte1;  // reserved in the 12-byte block
  if (pt.multipleCount != 0) return kByte1;  // none of the supported commands is a READ/WRITE MULTIPLE
  switch (pt.protocol) {
    case kProtocolNonData:
      if (direction != ScsiDirection::None) return kByte2;
      // The kernel's SAT layer only looks at T_LENGTH when data move; a bridge takes a
      // length for a non-data command as a contradiction.
      if (m_config.usbBus && pt.tLength != kTLengthNone) return kByte2;
      return -1;
    case kProtocolPioIn:
    case kProtocolPioOut:
    case kProtocolDma:
    case kProtocolUdmaIn:
    case kProtocolUdmaOut:
      break;
    default:
      return kByte1;  // resets, diagnostics, queued and reserved protocols
  }
  if (pt.tLength == kTLengthNone || direction == ScsiDirection::None) return kByte2;
  if (pt.tDirIn != (direction == ScsiDirection::FromDevice)) return kByte2;
  if (WantsDataIn(pt.protocol, pt.tDirIn) != (direction == ScsiDirection::FromDevice)) return kByte1;
  if (pt.tLength != kTLengthFeatures && pt.tLength != kTLengthCount) return kByte2;  // TPSIU: not supported
  if (m_config.usbBus) {
    // A bridge moves exactly what the block announces; the kernel's SAT layer goes by the
    // buffer length instead.
    uint32_t field = pt.tLength == kTLengthFeatures ? pt.in.features : pt.in.count;
    if (!(pt.is16 && pt.extend)) field &= 0xFF;
    uint64_t expected = uint64_t{field} * (pt.bytBlok ? kAtaBlockSize : 1);
    if (expected != length) {
      if (pt.tLength == kTLengthFeatures) return pt.is16 ? 4 : 3;
      return pt.is16 ? 6 : 4;
    }
  }
  return -1;
}

void SimDrive::OtherCommandArrived() {
  // Such a drive keeps a partial image only while nothing else comes between its segments;
  // offsets start again at 0, so the next segment is out of order and refused.
  if (m_config.abandonOnInterrupt && m_receivedBlocks != 0) ResetDownload();
}

SimDrive::AtaOutcome SimDrive::RunAta(const PassThrough& pt, uint8_t* data, uint32_t length, ScsiDirection direction) {
  // The interrupting command itself runs as usual, whatever it is.
  if (pt.in.command != kAtaDownloadMicrocode) OtherCommandArrived();
  switch (pt.in.command) {
    case kAtaIdentifyDevice:
      return Identify(pt, data, length, direction);
    case kAtaDownloadMicrocode: {
      // A slow drive, so that a test or a demo can act while the image is being written.
      if (m_config.segmentDelayMs != 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_config.segmentDelayMs));
      ++m_segmentsReceived;
      AtaOutcome outcome = DownloadMicrocode(pt, data, length, direction);
      if (m_config.detachAfterSegment != 0 && m_segmentsReceived == m_config.detachAfterSegment) m_detached = true;
      return outcome;
    }
    case kAtaStandbyImmediate:
      return StandbyImmediate(pt, length);
    default:
      return Abort(pt);
  }
}

SimDrive::AtaOutcome SimDrive::Abort(const PassThrough& pt) {
  AtaOutcome outcome;
  outcome.error = true;
  outcome.out.features = kErrorAbort;
  outcome.out.device = pt.in.device;
  outcome.out.command = kStatusReady | kStatusErr;
  return outcome;
}

SimDrive::AtaOutcome SimDrive::Identify(const PassThrough& pt, uint8_t* data, uint32_t length,
                                        ScsiDirection direction) {
  // IDENTIFY DEVICE is a PIO data-in command of exactly one block.
  if (pt.protocol != kProtocolPioIn || direction != ScsiDirection::FromDevice || length != kIdentifySize) {
    return Abort(pt);
  }
  if (!m_config.identifyAfterDownload && m_downloadCompleted) return Abort(pt);
  std::array<uint8_t, 512> identify = IdentifyData();
  std::memcpy(data, identify.data(), identify.size());
  AtaOutcome outcome;
  outcome.out.device = pt.in.device;
  outcome.out.command = kStatusReady;
  outcome.transferred = kIdentifySize;
  return outcome;
}

void SimDrive::ResetDownload() {
  m_expectedOffset = 0;
  m_receivedBlocks = 0;
  m_receivedImage.clear();
}

bool SimDrive::ReceivedImageExpected() const {
  if (m_config.imageSha256.empty()) return true;
  std::string digest;
  // A digest that cannot be taken proves nothing about the image.
  if (Sha256Hex(m_receivedImage, digest).Failed()) return false;
  return digest == m_config.imageSha256;
}

// DOWNLOAD MICROCODE (92h), 28-bit registers: Features = subcommand, Count = block count
// 7:0, LBA 7:0 = block count 15:8, LBA 15:8 = block offset 7:0, LBA 23:16 = block offset
// 15:8. Returned Count for subcommand 03h: 01h more segments expected, 02h image applied.
SimDrive::AtaOutcome SimDrive::DownloadMicrocode(const PassThrough& pt, const uint8_t* data, uint32_t length,
                                                 ScsiDirection direction) {
  const uint8_t subcommand = pt.in.features & 0xFF;
  const uint32_t blocks = (pt.in.count & 0xFF) | static_cast<uint32_t>(pt.in.lba & 0xFF) << 8;
  const uint32_t offset = static_cast<uint32_t>((pt.in.lba >> 8) & 0xFFFF);

  if (pt.protocol != kProtocolPioOut || direction != ScsiDirection::ToDevice || blocks == 0 ||
      length != blocks * kAtaBlockSize || m_segmentsReceived == m_config.rejectSegment) {
    ResetDownload();
    return Abort(pt);
  }

  AtaOutcome outcome;
  outcome.out.device = pt.in.device;
  outcome.out.command = kStatusReady;
  outcome.transferred = length;

  if (subcommand == kDownloadWhole) {
    // The whole image in one command. Only a download with offsets brings the new
    // revision, so a test can tell which mode the program used.
    ResetDownload();
    if (!m_config.imageSha256.empty()) m_receivedImage.assign(data, data + length);
    const bool expected = ReceivedImageExpected();
    ResetDownload();
    if (!expected) return Abort(pt);
    m_downloadCompleted = true;
    return outcome;
  }
  if (subcommand != kDownloadWithOffsets || blocks > m_config.maxSegmentBlocks) {
    ResetDownload();
    return Abort(pt);
  }
  if (offset != m_expectedOffset) {
    // Offset 0 starts the image afresh; any other gap or overlap is refused.
    ResetDownload();
    if (offset != 0) return Abort(pt);
  }
  m_receivedBlocks += blocks;
  m_expectedOffset = offset + blocks;
  if (!m_config.imageSha256.empty()) m_receivedImage.insert(m_receivedImage.end(), data, data + length);
  bool complete;
  if (m_config.imageBlocks != 0) {
    if (m_receivedBlocks > m_config.imageBlocks) {
      ResetDownload();
      return Abort(pt);
    }
    complete = m_receivedBlocks == m_config.imageBlocks;
  } else {
    complete = blocks < m_config.maxSegmentBlocks;
  }
  if (complete && !ReceivedImageExpected()) {
    // A drive checks the whole image before it applies it: a wrong one is refused with the
    // segment that completes it, and the drive keeps its firmware.
    ResetDownload();
    return Abort(pt);
  }
  if (complete) {
    outcome.out.count = static_cast<uint8_t>(m_config.completeCount);
    m_downloadCompleted = true;
    if (!m_config.newRevision.empty()) m_revision = m_config.newRevision;
    ResetDownload();
  } else {
    outcome.out.count = m_segmentsReceived == m_config.appliedAfterSegment ? kDownloadApplied : kDownloadMoreExpected;
  }
  return outcome;
}

SimDrive::AtaOutcome SimDrive::StandbyImmediate(const PassThrough& pt, uint32_t length) {
  if (pt.protocol != kProtocolNonData || length != 0) return Abort(pt);
  AtaOutcome outcome;
  outcome.out.device = pt.in.device;
  outcome.out.command = kStatusReady;
  return outcome;
}

// Fixed-format sense (70h):
//   0 70h | 2 sense key | 7 additional length (10) | 12 ASC | 13 ASCQ |
//   15 SKSV 7, C/D 6 | 16-17 field pointer (the CDB byte in error)
void SimDrive::FixedSense(ScsiResult& result, ScsiRequest& request, uint8_t key, uint8_t asc, uint8_t ascq,
                          int fieldPointer) {
  uint8_t* s = request.sense;
  s[0] = kSenseFixedCurrent;
  s[2] = key;
  s[7] = kFixedSenseLength - 8;
  s[12] = asc;
  s[13] = ascq;
  if (fieldPointer >= 0) {
    s[15] = kSenseKeySpecificValid | kFieldInCdb;
    s[16] = static_cast<uint8_t>(fieldPointer >> 8);
    s[17] = static_cast<uint8_t>(fieldPointer);
  }
  result.scsiStatus = kScsiCheckCondition;
  result.driverStatus = kDriverSense;
  result.senseLength = kFixedSenseLength;
}

// Descriptor-format sense (72h) with one ATA Status Return descriptor:
//   0 72h | 1 sense key | 2 ASC (00h) | 3 ASCQ | 7 additional length (14) | 8.. descriptor
void SimDrive::DescriptorSense(ScsiResult& result, ScsiRequest& request, uint8_t key, uint8_t ascq) const {
  uint8_t* s = request.sense;
  s[0] = kSenseDescriptorCurrent;
  s[1] = key;
  s[2] = kAscNone;
  s[3] = ascq;
  s[7] = kAtaReturnDescriptorSize;
  WriteReturnDescriptor(s + 8);
  result.scsiStatus = kScsiCheckCondition;
  result.driverStatus = kDriverSense;
  result.senseLength = kDescriptorSenseLength;
}

// ATA Status Return descriptor:
//   0 09h | 1 0Ch | 2 EXTEND (bit 0) | 3 Error | 4 Count 15:8 | 5 Count 7:0 | 6 LBA 31:24 |
//   7 LBA 7:0 | 8 LBA 39:32 | 9 LBA 15:8 | 10 LBA 47:40 | 11 LBA 23:16 | 12 Device | 13 Status
void SimDrive::WriteReturnDescriptor(uint8_t* out) const {
  const Registers& r = m_last;
  out[0] = kAtaReturnDescriptor;
  out[1] = kAtaReturnDescriptorLength;
  out[2] = m_lastExtend ? 0x01 : 0x00;
  out[3] = static_cast<uint8_t>(r.features);
  out[4] = static_cast<uint8_t>(r.count >> 8);
  out[5] = static_cast<uint8_t>(r.count);
  out[6] = static_cast<uint8_t>(r.lba >> 24);
  out[7] = static_cast<uint8_t>(r.lba);
  out[8] = static_cast<uint8_t>(r.lba >> 32);
  out[9] = static_cast<uint8_t>(r.lba >> 8);
  out[10] = static_cast<uint8_t>(r.lba >> 40);
  out[11] = static_cast<uint8_t>(r.lba >> 16);
  out[12] = r.device;
  out[13] = r.command;
}

std::array<uint8_t, 512> SimDrive::IdentifyData() const {
  uint16_t w[256] = {};
  w[0] = 0x0040;  // fixed, not removable
  w[1] = 16383;   // legacy geometry
  w[3] = 16;
  w[6] = 63;
  std::string serial = "SIM";
  for (char c : m_config.devicePath.substr(m_config.devicePath.rfind('/') + 1))
    serial += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  serial += std::to_string(m_config.index);
  if (!m_config.serial.empty()) serial = m_config.serial;
  PutAtaString(&w[10], 10, std::string(20 - std::min<size_t>(serial.size(), 20), ' ') + serial.substr(0, 20));
  PutAtaString(&w[23], 4, m_revision);
  PutAtaString(&w[27], 20, m_config.model);
  w[47] = 0x8010;  // READ/WRITE MULTIPLE up to 16 sectors
  w[49] = 0x0F00;  // LBA, DMA, IORDY
  w[50] = 0x4000;
  w[53] = 0x0007;
  w[60] = 0xFFFF;  // 28-bit sector count, saturated
  w[61] = 0x0FFF;
  w[63] = 0x0407;
  w[64] = 0x0003;
  w[65] = w[66] = w[67] = w[68] = 120;
  w[80] = 0x01F0;  // ATA-4 to ACS-1
  w[82] = 0x346B;
  w[83] = m_config.word83;  // default 7D01h, bit 0: DOWNLOAD MICROCODE, bit 10: 48-bit addresses
  w[84] = 0x4023;
  w[85] = 0x3469;
  w[86] = m_config.word86;
  w[87] = 0x4023;
  w[88] = 0x407F;  // UDMA 0-6, mode 6 selected
  for (int i = 0; i < 4; ++i) w[100 + i] = static_cast<uint16_t>(kSimulatedSectors >> (16 * i));
  w[106] = 0x4000;
  w[119] = m_config.word119;  // bit 4: DOWNLOAD MICROCODE with offsets (mode 03h)
  w[120] = m_config.word120;
  w[217] = kNominalRotation;
  // Smallest and largest segment of a download with offsets.
  w[234] = static_cast<uint16_t>(std::min<uint32_t>(m_config.microcodeMinBlocks, 0xFFFF));
  w[235] = static_cast<uint16_t>(std::min<uint32_t>(
      m_config.microcodeMaxBlocks == kSimFollowMaxSegment ? m_config.maxSegmentBlocks : m_config.microcodeMaxBlocks,
      0xFFFF));

  std::array<uint8_t, 512> bytes{};
  for (int i = 0; i < 256; ++i) {
    bytes[2 * i] = static_cast<uint8_t>(w[i]);
    bytes[2 * i + 1] = static_cast<uint8_t>(w[i] >> 8);
  }
  // Integrity word: signature A5h, then the byte that makes all 512 bytes sum to zero.
  bytes[510] = 0xA5;
  uint8_t sum = 0;
  for (int i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  bytes[511] = static_cast<uint8_t>(-sum);
  return bytes;
}

}  // namespace cobaltix
