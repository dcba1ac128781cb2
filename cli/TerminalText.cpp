/*
 * Replaces control bytes one for one, so the text keeps its length.
 */
#include "cli/TerminalText.h"

namespace cobaltix::cli {
namespace {

std::string Replace(std::string_view text, bool keepLineBreaks) {
  std::string out(text);
  for (char& c : out) {
    if (keepLineBreaks && c == '\n') continue;
    // Without the cast, UTF-8 bytes would be negative where char is signed, and turn into '?'.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return out;
}

}  // namespace

std::string Printable(std::string_view text) { return Replace(text, false); }

std::string PrintableLines(std::string_view text) { return Replace(text, true); }

}  // namespace cobaltix::cli
