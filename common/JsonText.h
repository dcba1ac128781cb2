#pragma once
// The one way this program writes a JSON string, shared by the command line's output and the
// recordings, so that a control character never reaches a terminal or a file raw.
#include <string>
#include <string_view>

namespace cobaltix::json_text {

// Appends text as a quoted JSON string: quote and backslash escaped, the usual short forms
// for newline, return and tab, every other control character (and DEL) as \u00XX. Bytes of
// 80h and above pass through, so UTF-8 stays UTF-8.
void AppendQuoted(std::string& out, std::string_view text);
std::string Quoted(std::string_view text);

}  // namespace cobaltix::json_text
