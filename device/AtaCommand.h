#pragma once
// One ATA command as the engine means it: the registers it is sent with, how its data move
// and the caller's buffer. The channel turns it into the command block of its transport
// (device/SatCommandBlock.h) once per send; what came back is the channel's to report.
#include <cstdint>
#include <optional>
#include <span>

namespace cobaltix {

// The input registers, 48 bits wide. A 28-bit command uses only the low-order byte of
// features and count and LBA 23:0; its high-order bytes are never sent.
struct AtaInputRegisters {
  uint16_t features = 0;
  uint16_t count = 0;
  uint64_t lba = 0;  // LBA 47:0
  uint8_t device = 0;
  uint8_t command = 0;
};

// The ATA protocol, which also gives the direction of the data.
enum class AtaProtocol {
  kNonData,
  kPioDataIn,
  kPioDataOut,
  kDmaIn,
  kDmaOut,
};

constexpr bool IsDataIn(AtaProtocol protocol) {
  return protocol == AtaProtocol::kPioDataIn || protocol == AtaProtocol::kDmaIn;
}
constexpr bool IsDataOut(AtaProtocol protocol) {
  return protocol == AtaProtocol::kPioDataOut || protocol == AtaProtocol::kDmaOut;
}

inline constexpr uint32_t kAtaTimeOutSeconds = 70;

struct AtaCommand {
  AtaInputRegisters registers;
  AtaProtocol protocol = AtaProtocol::kNonData;
  // A 48-bit command: sent with EXTEND and its high-order bytes (ATA PASS-THROUGH(16) on
  // a USB bridge too).
  bool extended = false;
  // Count as a USB bridge must see it, where the command's own Count is not its transfer
  // length in blocks (IDENTIFY DEVICE: one block); the direct form keeps the command's own.
  std::optional<uint16_t> bridgeCount;
  // Read for a data-out command, filled by a data-in one; its size is the transfer length.
  std::span<uint8_t> data;
  uint32_t timeOutSeconds = kAtaTimeOutSeconds;
};

}  // namespace cobaltix
