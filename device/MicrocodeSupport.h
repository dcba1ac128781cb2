#pragma once
// What a drive's IDENTIFY data claim about DOWNLOAD MICROCODE: the command itself, the
// segmented mode with offsets (03h), and the segment sizes it takes in that mode. These
// are reported, never used to refuse a drive: the catalogue is the maker's word.
#include <cstdint>
#include <optional>

namespace cobaltix {

struct MicrocodeSupport {
  bool supported = false;         // word 83 bit 0 (supported) and word 86 bit 0 (enabled)
  bool offsetsSupported = false;  // word 119 bit 4, with word 119 valid (bits 15:14 = 01b)
  bool offsetsEnabled = false;    // word 120 bit 4, with word 120 valid
  // Words 234 and 235: the fewest and most 512-byte blocks one segment of mode 03h may
  // carry; empty when the word is 0000h or FFFFh (not reported).
  std::optional<uint16_t> minBlocks;
  std::optional<uint16_t> maxBlocks;

  // Mode 03h is advertised when either word says so.
  bool OffsetsAdvertised() const { return offsetsSupported || offsetsEnabled; }
};

inline constexpr int kWordCommandSetSupported = 83;
inline constexpr int kWordCommandSetEnabled = 86;
inline constexpr int kWordFeaturesSupported = 119;
inline constexpr int kWordFeaturesEnabled = 120;
inline constexpr int kWordMicrocodeMinBlocks = 234;
inline constexpr int kWordMicrocodeMaxBlocks = 235;

// Word index of 512 bytes of IDENTIFY DEVICE data (little-endian words).
inline uint16_t IdentifyWord(const uint8_t* identify, int index) {
  return static_cast<uint16_t>(identify[2 * index] | (identify[2 * index + 1] << 8));
}

// identify: 512 bytes of IDENTIFY DEVICE data.
MicrocodeSupport ReadMicrocodeSupport(const uint8_t* identify);

}  // namespace cobaltix
