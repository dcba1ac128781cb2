/*
 * Encodes code points as UTF-8 and checks or repairs whole texts. IsValidUtf8 and ValidUtf8 both
 * walk the text with CharacterLength, so they agree on what is well-formed; its 0 makes the first
 * give up and the second put in a replacement and go on.
 */
#include "common/Utf8Text.h"

namespace cobaltix {

namespace {

// The bounds test makes a character cut off by the end of the text count as malformed instead of
// reading past it.
bool Continues(std::string_view text, size_t at, unsigned char low = 0x80, unsigned char high = 0xBF) {
  if (at >= text.size()) return false;
  const auto c = static_cast<unsigned char>(text[at]);
  return c >= low && c <= high;
}

// The length of the well-formed character at i, or 0. The second byte's range excludes
// overlong forms (E0, F0), surrogates (ED) and code points beyond U+10FFFF (F4).
size_t CharacterLength(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return 1;
  // C0 and C1 could only start overlong forms and 80 to BF are continuation bytes, so all of them
  // fall through to 0.
  if (c >= 0xC2 && c <= 0xDF) return Continues(text, i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned char low = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = c == 0xED ? 0x9F : 0xBF;
    return Continues(text, i + 1, low, high) && Continues(text, i + 2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned char low = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = c == 0xF4 ? 0x8F : 0xBF;
    return Continues(text, i + 1, low, high) && Continues(text, i + 2) && Continues(text, i + 3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementCharacter;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // U+00E9 gives C3 (C0 | 3) and A9 (80 | 29).
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = CharacterLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t length = CharacterLength(text, i);
    if (length == 0) {
      AppendUtf8(out, kReplacementCharacter);
      // Skips a single byte, so that a good character right after a broken one is kept: E2 82 41
      // becomes two replacements and then A.
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

}  // namespace cobaltix
