#pragma once
// The program's JSON, on one library: objects keep the order they were built in, since the
// recordings, the update history and the command line's --json answers are read by people
// and compared line by line. What is shared here is how a text is read (with limits) and
// written (always valid UTF-8), and lenient field reads for files another version wrote.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace cobaltix::json {

using Value = nlohmann::ordered_json;

// Deeper nesting is no file of ours.
inline constexpr int kMaxDepth = 32;

// One whole JSON text. Nullopt on a syntax error, trailing garbage, a string that is not
// UTF-8, nesting deeper than kMaxDepth, or an object that names a key twice (which of the
// two a reader takes would be a guess).
std::optional<Value> Parse(std::string_view text);
// The same for a line of a file that an earlier version may have written with raw bytes
// that are not UTF-8 (it passed them through): those read as U+FFFD instead of costing the
// whole line.
std::optional<Value> ParseFileLine(std::string_view text);

// Compact text on one line. Control characters are escaped; bytes that are not UTF-8 become
// U+FFFD, so a name read from a device never makes the output unreadable.
std::string Text(const Value& value);

// The member, or a null value when it is absent or value is no object.
const Value& Member(const Value& value, std::string_view key);
bool Has(const Value& value, std::string_view key);
// The member when it has the kind asked for, else the fallback: a file written by another
// version still reads.
const std::string& String(const Value& value, std::string_view key);
int64_t Number(const Value& value, std::string_view key, int64_t fallback = 0);
bool Flag(const Value& value, std::string_view key, bool fallback = false);
// The member's items when it is an array, else none.
const Value& Items(const Value& value, std::string_view key);

// The value itself as a number, or the fallback (integers in the range of int64_t only).
int64_t AsNumber(const Value& value, int64_t fallback = 0);
const std::string& AsString(const Value& value);
// The value itself when it is an array, else an empty one.
const Value& AsItems(const Value& value);

}  // namespace cobaltix::json
