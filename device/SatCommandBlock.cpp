#include "device/SatCommandBlock.h"

#include <cstring>

namespace cobaltix {

uint8_t SatProtocolByte(uint32_t direction, bool useDma) {
  if (direction == kDirNone) return kSatProtocolNonData;
  if (useDma) return kSatProtocolDma;
  return direction == kDirToDevice ? kSatProtocolPioOut : kSatProtocolPioIn;
}

namespace {

// Interleaves the high-order (ext) and low-order registers as ATA PASS-THROUGH(16) wants them.
void FillRegisters16(const uint8_t* low, const uint8_t* high, uint8_t cdb[16]) {
  for (int i = 0; i < 5; ++i) {
    cdb[3 + 2 * i] = high != nullptr ? high[i] : 0;
    cdb[4 + 2 * i] = low[i];
  }
  cdb[13] = low[5];
  cdb[14] = low[6];
  cdb[15] = 0;
}

}  // namespace

int BuildSatCommandBlock(const ATA_COMMAND& command, uint8_t cdb[16]) {
  std::memset(cdb, 0, 16);
  const uint8_t protocol = SatProtocolByte(command.Direction, command.UseDma != 0) | command.SatByte1;
  if (command.Command48) {
    cdb[0] = kOpAtaPassThrough16;
    cdb[1] = protocol;
    cdb[2] = command.SatByte2;
    FillRegisters16(command.SatTaskFile, command.SatExtTaskFile, cdb);
    return kCdb16;
  }
  cdb[0] = kOpAtaPassThrough12;
  cdb[1] = protocol;
  cdb[2] = command.SatByte2;
  for (int i = 0; i < 7; ++i) cdb[3 + i] = command.SatTaskFile[i];
  return kCdb12;
}

int BuildTaskFileCommandBlock(const ATA_COMMAND& command, uint8_t cdb[16]) {
  std::memset(cdb, 0, 16);
  const bool hasData = command.Direction != kDirNone && command.DataLength != 0;
  const uint32_t direction = hasData ? command.Direction : kDirNone;
  cdb[0] = kOpAtaPassThrough16;
  cdb[1] = SatProtocolByte(direction, command.UseDma != 0) | (command.Command48 ? kSatExtend : 0);
  if (!hasData || direction == kDirToDevice) cdb[2] = kSatCheckCondition;
  if (hasData) {
    if (direction != kDirToDevice) cdb[2] |= kSatFromDevice;
    if (command.DataLength % 512 == 0) cdb[2] |= kSatBlocks;
    cdb[2] |= kSatLengthInCount;
  }
  FillRegisters16(command.TaskFile, command.Command48 ? command.PrevTaskFile : nullptr, cdb);
  return kCdb16;
}

int BuildReturnInfoCommandBlock(uint8_t cdb[16]) {
  std::memset(cdb, 0, 16);
  cdb[0] = kOpAtaPassThrough16;
  cdb[1] = kSatProtocolReturnInfo | kSatExtend;
  return kCdb16;
}

}  // namespace cobaltix
