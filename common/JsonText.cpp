/*
 * Parses JSON under limits, writes it on one line and reads fields leniently. Limits follows the
 * library's parse events and remembers a refusal, which Parse checks once the parse is over.
 * String, Number, Flag and Items all fetch through Member; a missing or wrong-kind field ends as a
 * shared empty value or the caller's fallback, so lookups can be chained.
 */
#include "common/JsonText.h"

#include <limits>
#include <unordered_set>
#include <vector>

#include "common/Utf8Text.h"

namespace cobaltix::json {

namespace {

const Value& NullValue() {
  static const Value kNull;
  return kNull;
}

const std::string& EmptyString() {
  static const std::string kEmpty;
  return kEmpty;
}

const Value& EmptyArray() {
  static const Value kEmpty = Value::array();
  return kEmpty;
}

// Refuses duplicate keys and deep nesting while the library parses, in one pass: the keys of
// each open object are kept until it closes. Once refused, every further value is dropped
// and the result is thrown away.
class Limits {
 public:
  bool operator()(int depth, nlohmann::json::parse_event_t event, Value& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (m_refused) return false;
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        // The root arrives with depth 0, so 32 containers may be open inside each other (depths 0
        // to 31) and the 33rd is refused.
        if (depth >= kMaxDepth) return Refuse();
        if (event == Event::object_start) m_keys.emplace_back();
        return true;
      case Event::key:
        if (m_keys.empty() || !m_keys.back().insert(parsed.get_ref<const std::string&>()).second) return Refuse();
        return true;
      case Event::object_end:
        if (!m_keys.empty()) m_keys.pop_back();
        return true;
      case Event::array_end:
      case Event::value:
        return true;
    }
    return true;
  }
  bool Refused() const { return m_refused; }

 private:
  bool Refuse() {
    m_refused = true;
    return false;
  }
  bool m_refused = false;
  std::vector<std::unordered_set<std::string>> m_keys;
};

}  // namespace

std::optional<Value> Parse(std::string_view text) {
  Limits limits;
  // std::ref is needed because the library keeps the callback in a std::function: a copied Limits
  // would record the refusal and leave this one saying false.
  Value value = Value::parse(text.begin(), text.end(), std::ref(limits), /*allow_exceptions=*/false);
  // A syntax error gives a discarded value, but a refusal only drops parts and can leave an
  // ordinary-looking value, hence both tests.
  if (value.is_discarded() || limits.Refused()) return std::nullopt;
  return value;
}

std::optional<Value> ParseFileLine(std::string_view text) {
  if (IsValidUtf8(text)) return Parse(text);
  return Parse(ValidUtf8(text));
}

std::string Text(const Value& value) { return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

const Value& Member(const Value& value, std::string_view key) {
  if (!value.is_object()) return NullValue();
  const auto it = value.find(std::string(key));
  return it != value.end() ? *it : NullValue();
}

// True also for a member that is present but null, which Member alone cannot tell from an absent
// one.
bool Has(const Value& value, std::string_view key) { return value.is_object() && value.contains(std::string(key)); }

const std::string& AsString(const Value& value) {
  return value.is_string() ? value.get_ref<const std::string&>() : EmptyString();
}

int64_t AsNumber(const Value& value, int64_t fallback) {
  // Unsigned is tested first because is_number_integer also holds for it: 9223372036854775808
  // would turn negative as int64_t, so it gives the fallback.
  if (value.is_number_unsigned()) {
    const uint64_t number = value.get<uint64_t>();
    return number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? static_cast<int64_t>(number)
                                                                                : fallback;
  }
  return value.is_number_integer() ? value.get<int64_t>() : fallback;
}

const std::string& String(const Value& value, std::string_view key) { return AsString(Member(value, key)); }

int64_t Number(const Value& value, std::string_view key, int64_t fallback) {
  return AsNumber(Member(value, key), fallback);
}

bool Flag(const Value& value, std::string_view key, bool fallback) {
  const Value& member = Member(value, key);
  return member.is_boolean() ? member.get<bool>() : fallback;
}

const Value& AsItems(const Value& value) { return value.is_array() ? value : EmptyArray(); }

const Value& Items(const Value& value, std::string_view key) { return AsItems(Member(value, key)); }

}  // namespace cobaltix::json
