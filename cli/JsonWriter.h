#pragma once
// A small JSON writer for the command line's --json output: one object, written in order.
#include <cstdint>
#include <string>
#include <string_view>

namespace cobaltix::cli {

class JsonWriter {
 public:
  void BeginObject(std::string_view key = {});
  void EndObject();
  void BeginArray(std::string_view key);
  void EndArray();
  void String(std::string_view key, std::string_view value);
  void Number(std::string_view key, int64_t value);
  void Bool(std::string_view key, bool value);
  void Null(std::string_view key);
  const std::string& Text() const { return m_text; }

  static std::string Escape(std::string_view value);

 private:
  void Key(std::string_view key);
  std::string m_text;
  bool m_needComma = false;
};

}  // namespace cobaltix::cli
