#pragma once
// What a drive's Count register says after one DOWNLOAD MICROCODE segment with offsets
// (mode 03h): 01h it expects more segments, 02h it has applied the new firmware, 03h it has
// saved it for activation after a power cycle, 00h no indication. Anything else, or an
// answer that does not fit the segment's place (done before the last one, still waiting
// after it), means the drive did not take the image the way the run sends it.
#include <cstdint>
#include <string>

namespace cobaltix {

inline constexpr uint8_t kCountNoIndication = 0x00;
inline constexpr uint8_t kCountMoreExpected = 0x01;
inline constexpr uint8_t kCountApplied = 0x02;
inline constexpr uint8_t kCountSavedForPowerCycle = 0x03;

enum class CountVerdict {
  kGoOn,          // a segment before the last: 00h or 01h
  kApplied,       // last segment, 02h
  kSaved,         // last segment, 03h: takes effect after a power cycle
  kNoIndication,  // last segment, 00h
  kUnexpected,    // stop the run
};

CountVerdict JudgeCount(uint8_t count, bool lastSegment);
// The detail of an unexpected Count: "segment 1 of 4 (offset 0, 128 blocks): the drive
// answered Count 02h (applied) where it should expect more".
std::string UnexpectedCountDetail(uint8_t count, bool lastSegment, uint32_t segment, uint32_t segments, uint32_t offset,
                                  uint32_t blocks);

}  // namespace cobaltix
