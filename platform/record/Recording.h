#pragma once
// A recording read back: the header and every whole line after it. A recording cut off
// mid-line (the recorded program crashed, or the disk filled) is read up to its last whole
// line.
#include <string>
#include <vector>

#include "common/JsonText.h"
#include "common/Result.h"

namespace cobaltix {

struct RecordedLine {
  int lineNumber = 0;  // in the file, from 1
  json::Value value;
  const std::string& Kind() const { return json::String(value, "t"); }
};

class Recording {
 public:
  // Reads the file into recording. kFileFailed when it cannot be read, kNoHeader when it
  // does not start with a header, kBadLine when a line other than the last is not a JSON
  // object; the detail names the file (and the line).
  static RecordResult Load(const std::string& path, Recording& recording);
  static RecordResult Parse(const std::string& text, const std::string& name, Recording& recording);

  const std::string& Name() const { return m_name; }
  const json::Value& Header() const { return m_header; }
  const std::vector<RecordedLine>& Lines() const { return m_lines; }
  // True when an unfinished last line was left out.
  bool CutOff() const { return m_cutOff; }

 private:
  std::string m_name;
  json::Value m_header;
  std::vector<RecordedLine> m_lines;
  bool m_cutOff = false;
};

}  // namespace cobaltix
