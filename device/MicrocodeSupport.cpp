/*
 * Decodes the DOWNLOAD MICROCODE claims from a drive's IDENTIFY words. Flags from words with
 * validity bits count only when those bits check out, and segment limits become empty optionals
 * when the drive reports none.
 */
#include "device/MicrocodeSupport.h"

namespace cobaltix {

namespace {

constexpr uint16_t kDownloadMicrocodeBit = 0x0001;
constexpr uint16_t kOffsetsBit = 0x0010;
// Words 83, 119 and 120 carry 01b in bits 15:14 when their contents are valid.
constexpr uint16_t kValidityMask = 0xC000;
constexpr uint16_t kValid = 0x4000;
constexpr uint16_t kNotReported = 0xFFFF;

// 4010h passes for bit 4. FFFFh fails although the bit is set, because its top bits read 11b, and
// so does 0000h.
bool ValidBit(uint16_t word, uint16_t bit) { return (word & kValidityMask) == kValid && (word & bit) != 0; }

std::optional<uint16_t> BlockLimit(uint16_t word) {
  if (word == 0 || word == kNotReported) return std::nullopt;
  return word;
}

}  // namespace

MicrocodeSupport ReadMicrocodeSupport(const uint8_t* identify) {
  MicrocodeSupport support;
  // Without data every flag stays false and both limits stay empty.
  if (identify == nullptr) return support;
  // Word 86 has no validity pattern of its own, so its bit is tested directly.
  support.supported = ValidBit(IdentifyWord(identify, kWordCommandSetSupported), kDownloadMicrocodeBit) &&
                      (IdentifyWord(identify, kWordCommandSetEnabled) & kDownloadMicrocodeBit) != 0;
  support.offsetsSupported = ValidBit(IdentifyWord(identify, kWordFeaturesSupported), kOffsetsBit);
  support.offsetsEnabled = ValidBit(IdentifyWord(identify, kWordFeaturesEnabled), kOffsetsBit);
  support.minBlocks = BlockLimit(IdentifyWord(identify, kWordMicrocodeMinBlocks));
  support.maxBlocks = BlockLimit(IdentifyWord(identify, kWordMicrocodeMaxBlocks));
  return support;
}

}  // namespace cobaltix
