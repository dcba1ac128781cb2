/*
 * Answers SCSI command blocks the way a USB bridge does, with a backing file as the medium and ATA
 * pass-through blocks handed to the drive model. Each command takes two calls: Prepare checks the
 * block and returns the data phase it calls for, then Execute does the work on the data buffer.
 * The decision travels between them in m_kind and the members that go with it, so both calls must
 * get the same block, in that order. The cause of a failure is kept in m_sense until a REQUEST
 * SENSE fetches it or another command clears it.
 */
#include "ScsiTarget.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/sim/SatConstants.h"

namespace cobaltix::usbdrive {
namespace {

using namespace sim;

// Operation codes a bridge answers itself.
constexpr uint8_t kOpTestUnitReady = 0x00;
constexpr uint8_t kOpRequestSense = 0x03;
constexpr uint8_t kOpInquiry = 0x12;
constexpr uint8_t kOpModeSense6 = 0x1A;
constexpr uint8_t kOpStartStopUnit = 0x1B;
constexpr uint8_t kOpPreventAllow = 0x1E;
constexpr uint8_t kOpReadCapacity10 = 0x25;
constexpr uint8_t kOpRead10 = 0x28;
constexpr uint8_t kOpWrite10 = 0x2A;
constexpr uint8_t kOpSynchronizeCache10 = 0x35;
constexpr uint8_t kOpModeSense10 = 0x5A;
constexpr uint8_t kOpRead16 = 0x88;
constexpr uint8_t kOpWrite16 = 0x8A;
constexpr uint8_t kOpSynchronizeCache16 = 0x91;
constexpr uint8_t kOpServiceActionIn16 = 0x9E;
constexpr uint8_t kServiceReadCapacity16 = 0x10;

// Sense codes of the bridge's own refusals.
constexpr uint8_t kSenseKeyNoSense = 0x00;
constexpr uint8_t kSenseKeyNotReady = 0x02;
constexpr uint8_t kSenseKeyMediumError = 0x03;
constexpr uint8_t kAscWriteError = 0x0C;
constexpr uint8_t kAscUnrecoveredReadError = 0x11;
constexpr uint8_t kAscLbaOutOfRange = 0x21;
constexpr uint8_t kAscNotReady = 0x04;

// INQUIRY and its pages.
constexpr uint8_t kInquiryEvpd = 0x01;
constexpr uint8_t kInquiryRemovable = 0x80;
constexpr uint8_t kInquiryVersionSpc4 = 0x06;
constexpr uint8_t kInquiryResponseFormat = 0x02;
constexpr size_t kInquiryStandardSize = 36;
constexpr uint8_t kPageSupported = 0x00;
constexpr uint8_t kPageSerial = 0x80;
constexpr uint8_t kPageDeviceId = 0x83;
constexpr uint8_t kCodeSetAscii = 0x02;
constexpr uint8_t kDesignatorT10Vendor = 0x01;

// Mode pages: only the caching page, write cache off (every write reaches the image).
constexpr uint8_t kPageCaching = 0x08;
constexpr uint8_t kPageCachingLength = 0x12;
constexpr uint8_t kPageAll = 0x3F;
constexpr uint8_t kSubpageAll = 0xFF;
constexpr uint8_t kPageControlSaved = 3;

// The shortest block of each command this bridge knows (byte 0 gives the group).
size_t MinimumLength(uint8_t opcode) {
  switch (opcode >> 5) {
    case 0:
      return 6;
    case 1:
    case 2:
      return 10;
    case 4:
      return 16;
    case 5:
      return 12;
    default:
      return 16;
  }
}

// An opcode added here also needs a case in Prepare; without one it is refused there as an invalid
// field.
bool Known(uint8_t opcode) {
  switch (opcode) {
    case kOpTestUnitReady:
    case kOpRequestSense:
    case kOpInquiry:
    case kOpModeSense6:
    case kOpStartStopUnit:
    case kOpPreventAllow:
    case kOpReadCapacity10:
    case kOpRead10:
    case kOpWrite10:
    case kOpSynchronizeCache10:
    case kOpModeSense10:
    case kOpRead16:
    case kOpWrite16:
    case kOpSynchronizeCache16:
    case kOpServiceActionIn16:
      return true;
    default:
      return false;
  }
}

uint32_t Be16(std::span<const uint8_t> c, size_t at) { return uint32_t{c[at]} << 8 | c[at + 1]; }
uint32_t Be32(std::span<const uint8_t> c, size_t at) { return Be16(c, at) << 16 | Be16(c, at + 2); }
uint64_t Be64(std::span<const uint8_t> c, size_t at) { return uint64_t{Be32(c, at)} << 32 | Be32(c, at + 4); }

// Writes the low bytes of value most significant first: PutBe(out, 0x1234, 2) stores 12 34.
void PutBe(uint8_t* out, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

// Blank-padded ASCII of a fixed width, as INQUIRY fields are.
void PutText(uint8_t* out, const std::string& text, size_t width) {
  // Longer text is cut at the width, and no NUL is written.
  for (size_t i = 0; i < width; ++i) out[i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

ScsiDirection ToModel(DataDirection direction) {
  switch (direction) {
    case DataDirection::In:
      return ScsiDirection::FromDevice;
    case DataDirection::Out:
      return ScsiDirection::ToDevice;
    default:
      return ScsiDirection::None;
  }
}

}  // namespace

// The division rounds down, so a tail of the backing file shorter than a block is never offered to
// the host. Setting the sense here gives a REQUEST SENSE that arrives as the first command a
// well-formed "no sense" answer.
ScsiTarget::ScsiTarget(SimDrive& drive, int backingFd, uint64_t backingBytes, InquiryIdentity identity)
    : m_drive(drive), m_backingFd(backingFd), m_blocks(backingBytes / kBlockSize), m_identity(std::move(identity)) {
  ClearSense();
}

void ScsiTarget::ClearSense() { SetSense(kSenseKeyNoSense, kAscNone, kAscqNone); }

// Fixed-format sense (70h): 2 sense key | 7 additional length | 12 ASC | 13 ASCQ.
void ScsiTarget::SetSense(uint8_t key, uint8_t asc, uint8_t ascq) {
  m_sense.fill(0);
  m_sense[0] = kSenseFixedCurrent;
  m_sense[2] = key;
  // The additional length counts the bytes after byte 7, hence the total minus 8.
  m_sense[7] = kFixedSenseLength - 8;
  m_sense[12] = asc;
  m_sense[13] = ascq;
  m_senseLength = kFixedSenseLength;
}

// Only notes the refusal. The sense itself is set in Execute, so the sense of the previous command
// stays intact during Prepare.
void ScsiTarget::Refuse(uint8_t key, uint8_t asc) {
  m_kind = Kind::Fail;
  m_failKey = key;
  m_failAsc = asc;
}

// Cuts the answer to the allocation length the host gave: a 36-byte INQUIRY answer with an
// allocation of 5 becomes 5 bytes. The length fields inside keep their full values, which tells
// the host how much more there is. An allocation of 0 is no error: there is no data phase and
// Execute reports Good.
DataPhase ScsiTarget::Respond(std::vector<uint8_t> response, uint32_t allocation) {
  m_kind = Kind::Response;
  if (response.size() > allocation) response.resize(allocation);
  m_response = std::move(response);
  if (m_response.empty()) return {};
  return {DataDirection::In, static_cast<uint32_t>(m_response.size())};
}

// Touches neither the medium nor the drive model. The host's own data phase is returned only for
// pass-through; for the other commands the phase follows from the block, and a refused block gets
// an empty one.
DataPhase ScsiTarget::Prepare(std::span<const uint8_t> cdb, DataPhase host) {
  m_kind = Kind::Fail;
  m_response.clear();
  if (cdb.empty()) {
    Refuse(kSenseKeyIllegalRequest, kAscInvalidOpcode);
    return {};
  }
  const uint8_t opcode = cdb[0];
  if (opcode == kOpAtaPassThrough12 || opcode == kOpAtaPassThrough16) {
    // The drive model holds the block's length against the host's.
    m_kind = Kind::PassThrough;
    return host;
  }
  // The opcode is judged before the length, so an unknown command is reported as an invalid opcode
  // even when its block is short.
  if (!Known(opcode)) {
    Refuse(kSenseKeyIllegalRequest, kAscInvalidOpcode);
    return {};
  }
  // The code below reads fixed byte positions, up to byte 13 in the sixteen-byte commands, and
  // relies on this check to have them present.
  if (cdb.size() < MinimumLength(opcode)) {
    Refuse(kSenseKeyIllegalRequest, kAscInvalidFieldInCdb);
    return {};
  }
  switch (opcode) {
    case kOpTestUnitReady:
    case kOpStartStopUnit:
    case kOpPreventAllow:
      m_kind = Kind::NoData;
      return {};
    case kOpSynchronizeCache10:
    case kOpSynchronizeCache16:
      m_kind = Kind::Sync;
      return {};
    case kOpRequestSense: {
      // The sense of the command before, in the format it was made in.
      return Respond({m_sense.begin(), m_sense.begin() + m_senseLength}, cdb[4]);
    }
    case kOpInquiry:
      if (!Inquiry(cdb)) return {};
      return Respond(std::move(m_response), Be16(cdb, 3));
    case kOpModeSense6:
      if (!ModeSense(cdb, false)) return {};
      return Respond(std::move(m_response), cdb[4]);
    case kOpModeSense10:
      if (!ModeSense(cdb, true)) return {};
      return Respond(std::move(m_response), Be16(cdb, 7));
    case kOpReadCapacity10: {
      std::vector<uint8_t> r(8);
      // The answer is the address of the last block, not the count: 2000 blocks give 1999. A disk
      // too large for 32 bits reports FFFFFFFF, which tells the host to ask with READ CAPACITY
      // (16).
      PutBe(r.data(), std::min<uint64_t>(m_blocks - 1, 0xFFFFFFFF), 4);
      PutBe(r.data() + 4, kBlockSize, 4);
      return Respond(std::move(r), 8);
    }
    case kOpServiceActionIn16: {
      // Another service action leaves the switch and is refused at the end.
      if ((cdb[1] & 0x1F) != kServiceReadCapacity16) break;
      std::vector<uint8_t> r(32);
      PutBe(r.data(), m_blocks - 1, 8);
      PutBe(r.data() + 8, kBlockSize, 4);
      return Respond(std::move(r), Be32(cdb, 10));
    }
    case kOpRead10:
    case kOpWrite10:
    case kOpRead16:
    case kOpWrite16: {
      const bool sixteen = opcode == kOpRead16 || opcode == kOpWrite16;
      const uint64_t lba = sixteen ? Be64(cdb, 2) : Be32(cdb, 2);
      const uint32_t blocks = sixteen ? Be32(cdb, 10) : Be16(cdb, 7);
      if (!PrepareMedia(lba, blocks)) return {};
      const bool read = opcode == kOpRead10 || opcode == kOpRead16;
      m_kind = read ? Kind::Read : Kind::Write;
      // Zero blocks is a valid request that moves nothing. The kind is already set, so Execute
      // skips its loop and returns Good.
      if (blocks == 0) return {};
      return {read ? DataDirection::In : DataDirection::Out, blocks * kBlockSize};
    }
    default:
      break;
  }
  // A service action this bridge does not have.
  Refuse(kSenseKeyIllegalRequest, kAscInvalidFieldInCdb);
  return {};
}

bool ScsiTarget::PrepareMedia(uint64_t lba, uint32_t blocks) {
  // Subtracting avoids the overflow that lba + blocks could have with a 64-bit address; the first
  // test keeps the difference from wrapping. With 1000 blocks, address 998 allows 2 blocks and
  // refuses 3, and address 1000 passes only with a count of 0.
  if (lba > m_blocks || blocks > m_blocks - lba) {
    Refuse(kSenseKeyIllegalRequest, kAscLbaOutOfRange);
    return false;
  }
  // A transfer larger than any host sends in one command is refused rather than buffered.
  constexpr uint32_t kMaxBlocks = (64u << 20) / kBlockSize;
  // The limit of 64 MiB also keeps blocks * kBlockSize in Prepare within 32 bits.
  if (blocks > kMaxBlocks) {
    Refuse(kSenseKeyIllegalRequest, kAscInvalidFieldInCdb);
    return false;
  }
  m_lba = lba;
  return true;
}

// Builds the complete answer in m_response and leaves the cutting to Respond. On false the refusal
// is already recorded.
bool ScsiTarget::Inquiry(std::span<const uint8_t> cdb) {
  std::vector<uint8_t> r;
  if ((cdb[1] & kInquiryEvpd) == 0) {
    // A page code is only meaningful with the EVPD bit, so a standard inquiry that names a page is
    // refused.
    if (cdb[2] != 0) {
      Refuse(kSenseKeyIllegalRequest, kAscInvalidFieldInCdb);
      return false;
    }
    r.assign(kInquiryStandardSize, 0);
    r[1] = m_identity.removable ? kInquiryRemovable : 0;
    r[2] = kInquiryVersionSpc4;
    r[3] = kInquiryResponseFormat;
    // Counts the bytes after byte 4: 36 - 5 = 31.
    r[4] = kInquiryStandardSize - 5;
    PutText(&r[8], m_identity.vendor, 8);
    PutText(&r[16], m_identity.product, 16);
    PutText(&r[32], m_identity.revision, 4);
  } else {
    const uint8_t page = cdb[2];
    r = {0, page, 0, 0};
    if (page == kPageSupported) {
      r.insert(r.end(), {kPageSupported, kPageSerial, kPageDeviceId});
    } else if (page == kPageSerial) {
      r.insert(r.end(), m_identity.serial.begin(), m_identity.serial.end());
    } else if (page == kPageDeviceId) {
      // One T10 vendor identification: vendor, then product and serial.
      std::string id(8, ' ');
      // The vendor must fill exactly eight characters, padded with blanks, because the product and
      // serial start right after it in the designator.
      std::copy_n(m_identity.vendor.begin(), std::min<size_t>(8, m_identity.vendor.size()), id.begin());
      id += m_identity.product + m_identity.serial;
      r.insert(r.end(), {kCodeSetAscii, kDesignatorT10Vendor, 0, static_cast<uint8_t>(id.size())});
      r.insert(r.end(), id.begin(), id.end());
    } else {
      Refuse(kSenseKeyIllegalRequest, kAscInvalidFieldInCdb);
      return false;
    }
    // The page length leaves out the four header bytes: the list of supported pages has 7 bytes
    // and reports 3.
    PutBe(&r[2], r.size() - 4, 2);
  }
  m_response = std::move(r);
  return true;
}

// The caching page is the answer both to its own number and to "all pages". Current, changeable
// and default values get the same bytes; saved values are refused.
bool ScsiTarget::ModeSense(std::span<const uint8_t> cdb, bool ten) {
  const uint8_t page = cdb[2] & 0x3F;
  const uint8_t control = cdb[2] >> 6;
  const uint8_t subpage = cdb[3];
  const bool known =
      (page == kPageCaching && subpage == 0) || (page == kPageAll && (subpage == 0 || subpage == kSubpageAll));
  if (!known || control == kPageControlSaved) {
    Refuse(kSenseKeyIllegalRequest, kAscInvalidFieldInCdb);
    return false;
  }
  const size_t header = ten ? 8 : 4;
  // The six-byte command gets 4 + 2 + 18 = 24 bytes and a mode data length of 23, the ten-byte one
  // 28 bytes and a length of 26. The zero fill is what reports the write cache as off.
  std::vector<uint8_t> r(header + 2 + kPageCachingLength, 0);
  r[header] = kPageCaching;
  r[header + 1] = kPageCachingLength;
  // No block descriptor, not write-protected; the mode data length leaves out its own field.
  if (ten) {
    PutBe(r.data(), r.size() - 2, 2);
  } else {
    r[0] = static_cast<uint8_t>(r.size() - 1);
  }
  m_response = std::move(r);
  return true;
}

CommandStatus ScsiTarget::Execute(std::span<const uint8_t> cdb, DataPhase phase, uint8_t* data, uint32_t* transferred) {
  *transferred = 0;
  const Kind kind = m_kind;
  // The prepared command is used up, so a second Execute without a new Prepare fails instead of
  // repeating a read or write.
  m_kind = Kind::Fail;
  // Sense describes the latest command, so old sense is dropped first; a REQUEST SENSE does this
  // itself after its copy. The kind is tested first because an empty block, which Prepare marks as
  // Fail, has no byte 0 to read.
  if (kind != Kind::Response || cdb[0] != kOpRequestSense) ClearSense();
  switch (kind) {
    case Kind::Fail:
      SetSense(m_failKey, m_failAsc, kAscqNone);
      return CommandStatus::Failed;
    case Kind::Response: {
      // The phase can be shorter than the answer, so the smaller length bounds the copy.
      const uint32_t n = std::min<uint32_t>(phase.length, static_cast<uint32_t>(m_response.size()));
      std::memcpy(data, m_response.data(), n);
      *transferred = n;
      // A REQUEST SENSE hands the sense over.
      if (cdb[0] == kOpRequestSense) ClearSense();
      return CommandStatus::Good;
    }
    case Kind::NoData:
      return CommandStatus::Good;
    case Kind::Sync:
      // A bridge flushes the drive's cache with an ATA command (FLUSH CACHE EXT).
      m_drive.OtherCommandArrived();
      // Writes go to the backing file through the page cache; only this call makes them durable,
      // and its failure must reach the host.
      if (::fdatasync(m_backingFd) != 0) {
        SetSense(kSenseKeyMediumError, kAscWriteError, kAscqNone);
        return CommandStatus::Failed;
      }
      return CommandStatus::Good;
    case Kind::Read:
    case Kind::Write: {
      // A bridge reads or writes the medium with READ or WRITE DMA EXT; no blocks, no command.
      if (phase.length != 0) m_drive.OtherCommandArrived();
      const off_t offset = static_cast<off_t>(m_lba * kBlockSize);
      size_t done = 0;
      // pread and pwrite may move less than asked, so the loop continues from what is done. An
      // interrupted call is repeated; an error or a count of 0, as at the end of the file, ends
      // it.
      while (done < phase.length) {
        const ssize_t n =
            kind == Kind::Read
                ? ::pread(m_backingFd, data + done, phase.length - done, offset + static_cast<off_t>(done))
                : ::pwrite(m_backingFd, data + done, phase.length - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      *transferred = static_cast<uint32_t>(done);
      // The count is stored before this check, so a transfer that broke off still reports the
      // bytes that did move.
      if (done != phase.length) {
        SetSense(kSenseKeyMediumError, kind == Kind::Read ? kAscUnrecoveredReadError : kAscWriteError, kAscqNone);
        return CommandStatus::Failed;
      }
      return CommandStatus::Good;
    }
    case Kind::PassThrough:
      return PassThrough(cdb, phase, data, transferred);
  }
  return CommandStatus::Failed;
}

// Translates the block into a request for the drive model and its result back into status, count
// and sense.
CommandStatus ScsiTarget::PassThrough(std::span<const uint8_t> cdb, DataPhase phase, uint8_t* data,
                                      uint32_t* transferred) {
  ScsiRequest request;
  // The length is capped at the size of the request's array, since the copy below writes that many
  // bytes.
  request.cdbLength = static_cast<uint8_t>(std::min(cdb.size(), sizeof request.cdb));
  std::memcpy(request.cdb, cdb.data(), request.cdbLength);
  request.direction = ToModel(phase.direction);
  request.data = phase.length != 0 ? data : nullptr;
  request.dataLength = phase.length;
  ScsiResult result = m_drive.Execute(request);
  if (result.requestFailed) {
    // The drive behind the bridge is gone.
    SetSense(kSenseKeyNotReady, kAscNotReady, kAscqNone);
    return CommandStatus::Failed;
  }
  // The residue is the part that was not moved: 512 bytes with a residue of 500 count as 12
  // transferred. Clamping keeps the unsigned subtraction from wrapping when the residue is
  // negative or larger than the phase.
  const int32_t resid = std::clamp<int32_t>(result.resid, 0, static_cast<int32_t>(phase.length));
  *transferred = phase.length - static_cast<uint32_t>(resid);
  // The drive's sense replaces the bridge's own, with the drive's length up to the size of
  // m_sense, so the next REQUEST SENSE returns what the drive reported. The count above stays
  // valid, since a command may move data and still end in a check condition.
  if (result.scsiStatus == kScsiCheckCondition) {
    m_sense.fill(0);
    m_senseLength = std::min<uint8_t>(result.senseLength, static_cast<uint8_t>(m_sense.size()));
    std::memcpy(m_sense.data(), request.sense, m_senseLength);
    return CommandStatus::Failed;
  }
  return CommandStatus::Good;
}

}  // namespace cobaltix::usbdrive
