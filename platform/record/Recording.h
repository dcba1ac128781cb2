#pragma once
// A recording read back: the header and every whole line after it. A recording cut off
// mid-line (the recorded program crashed, or the disk filled) is read up to its last whole
// line.
#include <optional>
#include <string>
#include <vector>

#include "platform/record/JsonValue.h"

namespace cobaltix {

struct RecordedLine {
  int lineNumber = 0;  // in the file, from 1
  JsonValue value;
  const std::string& Kind() const { return value["t"].AsString(); }
};

class Recording {
 public:
  // Nullopt with *error set when the file cannot be read, does not start with a header, or
  // a line other than the last is not a JSON object.
  static std::optional<Recording> Load(const std::string& path, std::string* error);
  static std::optional<Recording> Parse(const std::string& text, const std::string& name, std::string* error);

  const std::string& Name() const { return m_name; }
  const JsonValue& Header() const { return m_header; }
  const std::vector<RecordedLine>& Lines() const { return m_lines; }
  // True when an unfinished last line was left out.
  bool CutOff() const { return m_bCutOff; }

 private:
  std::string m_name;
  JsonValue m_header;
  std::vector<RecordedLine> m_lines;
  bool m_bCutOff = false;
};

}  // namespace cobaltix
