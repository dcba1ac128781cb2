/*
 * Turns a typed ATA command into the bytes of a SCSI ATA PASS-THROUGH block. The builders share
 * the protocol byte, the transfer bits and, for the 16-byte forms, the register layout. They
 * differ in which Count they send and in whether they ask for the registers back. Each one clears
 * all 16 bytes of the caller's buffer first, so reserved bytes are zero, and returns the block
 * length to send.
 */
#include "device/SatCommandBlock.h"

#include <cstring>

namespace cobaltix {

namespace {

constexpr uint32_t kBlockSize = 512;

// Index 0 is the lowest byte; index 5 of an LBA gives bits 47:40.
uint8_t Byte(uint64_t value, int index) { return static_cast<uint8_t>(value >> (8 * index)); }

// The register bytes of the 16-byte forms, 3..14: each high-order byte before its
// low-order one; count is the Count the block carries.
void FillRegisters16(const AtaInputRegisters& r, uint16_t count, bool withHighBytes, uint8_t cdb[16]) {
  cdb[4] = Byte(r.features, 0);
  cdb[6] = Byte(count, 0);
  cdb[8] = Byte(r.lba, 0);
  cdb[10] = Byte(r.lba, 1);
  cdb[12] = Byte(r.lba, 2);
  if (withHighBytes) {
    cdb[3] = Byte(r.features, 1);
    cdb[5] = Byte(count, 1);
    cdb[7] = Byte(r.lba, 3);
    cdb[9] = Byte(r.lba, 4);
    cdb[11] = Byte(r.lba, 5);
  }
  cdb[13] = r.device;
  cdb[14] = r.command;
}

// Reading 512 bytes gives 0Eh and writing them gives 06h. Reading 100 bytes gives 0Ah, since the
// length is not a whole number of blocks.
uint8_t TransferBits(const AtaCommand& command) {
  const uint32_t length = TransferLength(command);
  if (length == 0) return 0;
  uint8_t bits = kSatLengthInCount;
  if (IsDataIn(command.protocol)) bits |= kSatFromDevice;
  if (length % kBlockSize == 0) bits |= kSatBlocks;
  return bits;
}

uint16_t BridgeCount(const AtaCommand& command) { return command.bridgeCount.value_or(command.registers.count); }

}  // namespace

uint8_t SatProtocolByte(AtaProtocol protocol) {
  switch (protocol) {
    case AtaProtocol::kNonData:
      return kSatProtocolNonData;
    case AtaProtocol::kPioDataIn:
      return kSatProtocolPioIn;
    case AtaProtocol::kPioDataOut:
      return kSatProtocolPioOut;
    // Both DMA directions share one protocol value; the direction travels in T_DIR, set by
    // TransferBits.
    case AtaProtocol::kDmaIn:
    case AtaProtocol::kDmaOut:
      return kSatProtocolDma;
  }
  return kSatProtocolNonData;
}

uint32_t TransferLength(const AtaCommand& command) {
  return command.protocol == AtaProtocol::kNonData ? 0 : static_cast<uint32_t>(command.data.size());
}

// This form has room only for the low byte of Features and Count and for LBA bits 23:0; anything
// higher in the registers is not sent.
int BuildSat12CommandBlock(const AtaCommand& command, uint8_t cdb[16]) {
  std::memset(cdb, 0, 16);
  const AtaInputRegisters& r = command.registers;
  cdb[0] = kOpAtaPassThrough12;
  cdb[1] = SatProtocolByte(command.protocol);
  cdb[2] = TransferBits(command);
  cdb[3] = Byte(r.features, 0);
  cdb[4] = Byte(BridgeCount(command), 0);
  cdb[5] = Byte(r.lba, 0);
  cdb[6] = Byte(r.lba, 1);
  cdb[7] = Byte(r.lba, 2);
  cdb[8] = r.device;
  cdb[9] = r.command;
  return kCdb12;
}

int BuildSat16CommandBlock(const AtaCommand& command, uint8_t cdb[16]) {
  std::memset(cdb, 0, 16);
  cdb[0] = kOpAtaPassThrough16;
  cdb[1] = SatProtocolByte(command.protocol) | kSatExtend;
  cdb[2] = TransferBits(command);
  FillRegisters16(command.registers, BridgeCount(command), true, cdb);
  return kCdb16;
}

int BuildSatCommandBlock(const AtaCommand& command, uint8_t cdb[16]) {
  return command.extended ? BuildSat16CommandBlock(command, cdb) : BuildSat12CommandBlock(command, cdb);
}

int BuildTaskFileCommandBlock(const AtaCommand& command, uint8_t cdb[16]) {
  std::memset(cdb, 0, 16);
  const bool hasData = TransferLength(command) != 0;
  cdb[0] = kOpAtaPassThrough16;
  // A data protocol with an empty buffer is sent as non-data here, whereas the bridge forms keep
  // its protocol byte.
  cdb[1] = (hasData ? SatProtocolByte(command.protocol) : kSatProtocolNonData) | (command.extended ? kSatExtend : 0);
  // Must come before the transfer bits are merged in, as this is a plain assignment. Writing 512
  // bytes ends up as 26h, reading them as 0Eh.
  if (!hasData || IsDataOut(command.protocol)) cdb[2] = kSatCheckCondition;
  cdb[2] |= TransferBits(command);
  // Uses the command's own Count and ignores bridgeCount, which is meant for the bridge forms.
  FillRegisters16(command.registers, command.registers.count, command.extended, cdb);
  return kCdb16;
}

int BuildReturnInfoCommandBlock(uint8_t cdb[16]) {
  std::memset(cdb, 0, 16);
  cdb[0] = kOpAtaPassThrough16;
  cdb[1] = kSatProtocolReturnInfo | kSatExtend;
  return kCdb16;
}

}  // namespace cobaltix
