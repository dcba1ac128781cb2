#pragma once
// Which ATA command a command block carries, for tests that read what a drive was sent.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/sim/SimCommandLog.h"

namespace cobaltix::test {

// ATA command codes as the drive sees them, written out here rather than taken from the
// program's own table, so that a wrong code there fails a test instead of agreeing with
// the simulated drive, which shares it.
inline constexpr uint8_t kAtaIdentifyDevice = 0xEC;
inline constexpr uint8_t kAtaDownloadMicrocode = 0x92;
inline constexpr uint8_t kAtaStandbyImmediate = 0xE0;

// The ATA command field of an ATA PASS-THROUGH (16) or (12) block, read from the whole
// block: a byte elsewhere in it (the device register, E0h in every DOWNLOAD MICROCODE)
// never counts. None for any other block.
std::optional<uint8_t> AtaCommandInBlock(std::span<const uint8_t> cdb);

// How many blocks of the log carry command.
size_t CountAtaCommands(const std::vector<SimCommandRecord>& log, uint8_t command);

}  // namespace cobaltix::test
