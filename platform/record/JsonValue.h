#pragma once
// The small JSON a recording needs: one object per line, written and read back. Numbers are
// integers (a recording holds no fractions); strings are escaped so any byte survives.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cobaltix {

class JsonValue {
 public:
  enum class Kind { Null, Bool, Number, String, Array, Object };

  JsonValue() = default;
  static JsonValue Bool(bool value);
  static JsonValue Number(int64_t value);
  static JsonValue String(std::string value);
  static JsonValue Array(std::vector<JsonValue> items = {});
  static JsonValue Object();

  // Parses one whole JSON text; nullopt on any error or trailing garbage.
  static std::optional<JsonValue> Parse(std::string_view text);

  Kind GetKind() const { return m_kind; }
  bool IsNull() const { return m_kind == Kind::Null; }
  // The value, or the fallback when the kind differs.
  bool AsBool(bool fallback = false) const { return m_kind == Kind::Bool ? m_bool : fallback; }
  int64_t AsNumber(int64_t fallback = 0) const { return m_kind == Kind::Number ? m_number : fallback; }
  const std::string& AsString() const;
  const std::vector<JsonValue>& Items() const { return m_items; }
  const std::vector<std::pair<std::string, JsonValue>>& Members() const { return m_members; }
  // The member, or a null value when absent (or this is no object).
  const JsonValue& operator[](const std::string& key) const;
  bool Has(const std::string& key) const;

  // Adds a member in order (objects keep the order they were built in).
  JsonValue& Set(const std::string& key, JsonValue value);
  JsonValue& Push(JsonValue value);

  // Compact text on one line.
  std::string Text() const;

 private:
  Kind m_kind = Kind::Null;
  bool m_bool = false;
  int64_t m_number = 0;
  std::string m_string;
  std::vector<JsonValue> m_items;
  std::vector<std::pair<std::string, JsonValue>> m_members;
};

}  // namespace cobaltix
