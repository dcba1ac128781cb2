/*
 * Builds JSON text by appending to one string, with a single flag that tells whether the next item
 * needs a comma in front. Nesting is not checked, so the caller has to match each Begin with its
 * End.
 */
#include "cli/JsonWriter.h"

#include "common/JsonText.h"

namespace cobaltix::cli {

std::string JsonWriter::Escape(std::string_view value) { return json_text::Quoted(value); }

// An empty key writes no name, as array elements and the outermost object need. Two numbers a and
// b in an object give "a":1,"b":2, the comma coming from the second call.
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
