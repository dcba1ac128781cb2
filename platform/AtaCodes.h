#pragma once
// The ATA commands the program sends and the SCSI blocks that carry them, for every layer
// that builds, answers, records or replays them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace cobaltix {

// SCSI operation codes of ATA PASS-THROUGH (SAT), and the byte of each that holds the
// ATA command.
inline constexpr uint8_t kOpAtaPassThrough12 = 0xA1;
inline constexpr uint8_t kOpAtaPassThrough16 = 0x85;
inline constexpr size_t kAtaCommandByte12 = 9;
inline constexpr size_t kAtaCommandByte16 = 14;

// ATA commands.
inline constexpr uint8_t kAtaIdentifyDevice = 0xEC;
inline constexpr uint8_t kAtaDownloadMicrocode = 0x92;
inline constexpr uint8_t kAtaStandbyImmediate = 0xE0;

// DOWNLOAD MICROCODE subcommands, in Features.
inline constexpr uint8_t kDownloadWithOffsets = 0x03;  // save for immediate and future use
inline constexpr uint8_t kDownloadWhole = 0x07;        // whole image in one command

// The ATA command an ATA PASS-THROUGH block carries; none for any other block, and for a
// block too short for its operation code.
constexpr std::optional<uint8_t> AtaCommandOf(std::span<const uint8_t> cdb) {
  if (cdb.size() >= 16 && cdb[0] == kOpAtaPassThrough16) return cdb[kAtaCommandByte16];
  if (cdb.size() >= 12 && cdb[0] == kOpAtaPassThrough12) return cdb[kAtaCommandByte12];
  return std::nullopt;
}

}  // namespace cobaltix
