#include "cli/JsonWriter.h"

#include <cstdio>

namespace cobaltix::cli {

std::string JsonWriter::Escape(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

void JsonWriter::Key(std::string_view key) {
  if (m_needComma) m_text += ',';
  if (!key.empty()) m_text += Escape(key) + ':';
  m_needComma = true;
}

void JsonWriter::BeginObject(std::string_view key) {
  Key(key);
  m_text += '{';
  m_needComma = false;
}

void JsonWriter::EndObject() {
  m_text += '}';
  m_needComma = true;
}

void JsonWriter::BeginArray(std::string_view key) {
  Key(key);
  m_text += '[';
  m_needComma = false;
}

void JsonWriter::EndArray() {
  m_text += ']';
  m_needComma = true;
}

void JsonWriter::String(std::string_view key, std::string_view value) {
  Key(key);
  m_text += Escape(value);
}

void JsonWriter::Number(std::string_view key, int64_t value) {
  Key(key);
  m_text += std::to_string(value);
}

void JsonWriter::Bool(std::string_view key, bool value) {
  Key(key);
  m_text += value ? "true" : "false";
}

void JsonWriter::Null(std::string_view key) {
  Key(key);
  m_text += "null";
}

}  // namespace cobaltix::cli
