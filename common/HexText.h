#pragma once
// Bytes as hexadecimal text and back, the way recordings, the history and the command line
// show them: upper-case digits, no blanks.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cobaltix {

std::string ToHex(std::span<const uint8_t> bytes);
// Nullopt on an odd length or a character that is no hex digit (either case is read).
std::optional<std::vector<uint8_t>> FromHex(std::string_view text);
// Four digits, as USB ids and IDENTIFY words are written ("3A7C").
std::string Hex4(uint16_t value);

}  // namespace cobaltix
