/*
 * Finds the ATA command byte in a logged command block and counts the blocks that carry a given
 * one.
 */
#include "tests/support/AtaCommandLog.h"

#include <algorithm>

namespace cobaltix::test {

std::optional<uint8_t> AtaCommandInBlock(std::span<const uint8_t> cdb) {
  if (cdb.size() == 16 && cdb[0] == 0x85) return cdb[14];
  if (cdb.size() == 12 && cdb[0] == 0xA1) return cdb[9];
  return std::nullopt;
}

size_t CountAtaCommands(const std::vector<SimCommandRecord>& log, uint8_t command) {
  // A block without an ATA command gives nullopt, which equals no command.
  return static_cast<size_t>(std::count_if(
      log.begin(), log.end(), [command](const SimCommandRecord& r) { return AtaCommandInBlock(r.cdb) == command; }));
}

}  // namespace cobaltix::test
