#pragma once
// Texts that come from a drive (model, revision, names) may hold any byte: shown in words on a
// terminal, control characters become '?' so that a device cannot send escape sequences to it.
#include <string>
#include <string_view>

namespace cobaltix::cli {

// Every control character replaced by '?'.
std::string Printable(std::string_view text);
// The same, but line breaks stay: for the program's own messages with a device text inside.
std::string PrintableLines(std::string_view text);

}  // namespace cobaltix::cli
