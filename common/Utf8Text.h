#pragma once
// UTF-8 encoding of single code points, and a check of whole texts.
#include <cstdint>
#include <string>
#include <string_view>

namespace cobaltix {

inline constexpr uint32_t kReplacementCharacter = 0xFFFD;

// Appends the code point as UTF-8; a surrogate or a value beyond U+10FFFF becomes U+FFFD.
void AppendUtf8(std::string& out, uint32_t cp);
// True when the text is well-formed UTF-8: no stray or missing continuation byte, no
// overlong form, no surrogate, nothing beyond U+10FFFF.
bool IsValidUtf8(std::string_view text);
// The text with every byte that does not belong to a well-formed character replaced by
// U+FFFD; well-formed text comes back unchanged.
std::string ValidUtf8(std::string_view text);

}  // namespace cobaltix
