/*
 * Turns JSON text into a tree of values and back into compact text. Parsing is recursive descent
 * over one shared position: each step consumes what it recognises, and a failure anywhere gives up
 * the whole text. Containers are built with the same Set and Push that callers use, so parsed and
 * hand-built values behave alike. Lookups that miss return shared static empties instead of
 * failing.
 */
#include "platform/record/JsonValue.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/JsonText.h"

namespace cobaltix {

namespace {

// Bounds the recursion, so that deeply nested input cannot exhaust the stack. The outermost value
// has depth 0, so 33 arrays inside one another still parse and a 34th fails.
constexpr int kMaxDepth = 32;

// m_pos never passes the end of m_text: every advance is checked against the size first. Word
// relies on this, because substr throws when it starts beyond the end.
class Parser {
 public:
  explicit Parser(std::string_view text) : m_text(text) {}

  std::optional<JsonValue> Whole() {
    std::optional<JsonValue> value = Value(0);
    SkipBlanks();
    // The position must have reached the end, so a valid value followed by more text, such as "1
    // 2", is refused.
    if (!value || m_pos != m_text.size()) return std::nullopt;
    return value;
  }

 private:
  void SkipBlanks() {
    while (m_pos < m_text.size() &&
           (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\r' || m_text[m_pos] == '\n')) {
      ++m_pos;
    }
  }
  // Skips blanks before the character, so callers need not. The blanks stay consumed even when the
  // character does not match.
  bool Take(char c) {
    SkipBlanks();
    if (m_pos < m_text.size() && m_text[m_pos] == c) {
      ++m_pos;
      return true;
    }
    return false;
  }
  // Does not look at what follows the word: "truex" passes here and fails in the caller, which
  // finds neither a comma, a closing bracket nor the end.
  bool Word(std::string_view word) {
    if (m_text.substr(m_pos, word.size()) != word) return false;
    m_pos += word.size();
    return true;
  }

  // Copies bytes unchanged up to the closing quote, so UTF-8 passes through; only a backslash is
  // interpreted. An unknown escape or a missing closing quote fails.
  std::optional<std::string> StringBody() {
    if (!Take('"')) return std::nullopt;
    std::string out;
    while (m_pos < m_text.size()) {
      const char c = m_text[m_pos++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (m_pos >= m_text.size()) return std::nullopt;
      const char e = m_text[m_pos++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          if (m_pos + 4 > m_text.size()) return std::nullopt;
          const std::string hex(m_text.substr(m_pos, 4));
          char* end = nullptr;
          const unsigned long code = std::strtoul(hex.c_str(), &end, 16);
          if (end != hex.c_str() + 4) return std::nullopt;
          m_pos += 4;
          // The writer escapes only control bytes; anything wider is kept as UTF-8.
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::optional<JsonValue> Value(int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    SkipBlanks();
    if (m_pos >= m_text.size()) return std::nullopt;
    const char c = m_text[m_pos];
    if (c == '{') {
      ++m_pos;
      JsonValue object = JsonValue::Object();
      // The empty object is settled before the loop. After a comma the loop insists on another
      // key, so {"a":1,} is refused; arrays work the same way.
      if (Take('}')) return object;
      do {
        std::optional<std::string> key = StringBody();
        if (!key || !Take(':')) return std::nullopt;
        std::optional<JsonValue> member = Value(depth + 1);
        if (!member) return std::nullopt;
        // Set replaces an existing member, so with a duplicate key the last value wins but keeps
        // the first one's place.
        object.Set(*key, std::move(*member));
      } while (Take(','));
      if (!Take('}')) return std::nullopt;
      return object;
    }
    if (c == '[') {
      ++m_pos;
      JsonValue array = JsonValue::Array();
      if (Take(']')) return array;
      do {
        std::optional<JsonValue> item = Value(depth + 1);
        if (!item) return std::nullopt;
        array.Push(std::move(*item));
      } while (Take(','));
      if (!Take(']')) return std::nullopt;
      return array;
    }
    if (c == '"') {
      std::optional<std::string> text = StringBody();
      if (!text) return std::nullopt;
      return JsonValue::String(std::move(*text));
    }
    if (Word("true")) return JsonValue::Bool(true);
    if (Word("false")) return JsonValue::Bool(false);
    if (Word("null")) return JsonValue();
    // Only an optional minus and digits are taken. In "12.5" the number ends at 12, and the ".5"
    // left over makes the caller fail, so fractions are refused, not rounded.
    size_t end = m_pos;
    if (end < m_text.size() && m_text[end] == '-') ++end;
    while (end < m_text.size() && m_text[end] >= '0' && m_text[end] <= '9') ++end;
    const std::string digits(m_text.substr(m_pos, end - m_pos));
    if (digits.empty() || digits == "-") return std::nullopt;
    // strtoll reports overflow only through errno and does not clear it on success, so an older
    // error would otherwise reject a good number.
    errno = 0;
    const long long number = std::strtoll(digits.c_str(), nullptr, 10);
    if (errno != 0) return std::nullopt;
    m_pos = end;
    return JsonValue::Number(number);
  }

  std::string_view m_text;
  size_t m_pos = 0;
};

}  // namespace

JsonValue JsonValue::Bool(bool value) {
  JsonValue v;
  v.m_kind = Kind::Bool;
  v.m_bool = value;
  return v;
}

JsonValue JsonValue::Number(int64_t value) {
  JsonValue v;
  v.m_kind = Kind::Number;
  v.m_number = value;
  return v;
}

JsonValue JsonValue::String(std::string value) {
  JsonValue v;
  v.m_kind = Kind::String;
  v.m_string = std::move(value);
  return v;
}

JsonValue JsonValue::Array(std::vector<JsonValue> items) {
  JsonValue v;
  v.m_kind = Kind::Array;
  v.m_items = std::move(items);
  return v;
}

JsonValue JsonValue::Object() {
  JsonValue v;
  v.m_kind = Kind::Object;
  return v;
}

std::optional<JsonValue> JsonValue::Parse(std::string_view text) { return Parser(text).Whole(); }

const std::string& JsonValue::AsString() const {
  // Static because a reference is returned; it has to outlive the call when the kind differs.
  static const std::string kEmpty;
  return m_kind == Kind::String ? m_string : kEmpty;
}

// A missing key yields a null value that can be indexed again, so v["a"]["b"] works without checks
// even when "a" is absent.
const JsonValue& JsonValue::operator[](const std::string& key) const {
  static const JsonValue kNull;
  for (const auto& [name, value] : m_members) {
    if (name == key) return value;
  }
  return kNull;
}

// Tells a member that holds null from one that is absent, which operator[] cannot.
bool JsonValue::Has(const std::string& key) const {
  for (const auto& member : m_members) {
    if (member.first == key) return true;
  }
  return false;
}

// Also makes the value an object, so a default null one can be filled directly. Keys stay unique,
// which lets the lookups stop at the first match.
JsonValue& JsonValue::Set(const std::string& key, JsonValue value) {
  m_kind = Kind::Object;
  for (auto& member : m_members) {
    if (member.first == key) {
      member.second = std::move(value);
      return *this;
    }
  }
  m_members.emplace_back(key, std::move(value));
  return *this;
}

JsonValue& JsonValue::Push(JsonValue value) {
  m_kind = Kind::Array;
  m_items.push_back(std::move(value));
  return *this;
}

std::string JsonValue::Text() const {
  std::string out;
  switch (m_kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return m_bool ? "true" : "false";
    case Kind::Number:
      return std::to_string(m_number);
    case Kind::String:
      json_text::AppendQuoted(out, m_string);
      return out;
    case Kind::Array:
      out += '[';
      // The comma goes before every item but the first: items 1 and true give [1,true].
      for (size_t i = 0; i < m_items.size(); ++i) out += (i ? "," : "") + m_items[i].Text();
      out += ']';
      return out;
    case Kind::Object:
      out += '{';
      for (size_t i = 0; i < m_members.size(); ++i) {
        if (i) out += ',';
        json_text::AppendQuoted(out, m_members[i].first);
        out += ':' + m_members[i].second.Text();
      }
      out += '}';
      return out;
  }
  return out;
}

}  // namespace cobaltix
