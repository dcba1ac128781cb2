#pragma once
// A recording read back: the header and every whole line after it. A recording cut off
// mid-line (the recorded program crashed, or the disk filled) is read up to its last whole
// line.
#include <cstddef>
#include <cstdint>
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
  // Far above any real run: an update in 512-byte segments of a large image is some
  // thousand lines of a few hundred bytes; the longest line is a header listing many drives.
  static constexpr uint64_t kMaxBytes = 16 * 1024 * 1024;
  static constexpr size_t kMaxLineBytes = 1024 * 1024;
  static constexpr int kMaxLines = 100000;

  // Reads the file into recording. kFileFailed when it cannot be read or is no regular file
  // of at most kMaxBytes; kNoHeader when it does not start with a header; kBadLine when a
  // line other than the last is not a JSON object, any line is not one this program reads
  // (an unknown kind or format, a number outside its field, hex that is not hex), or there
  // are too many or too long lines. The detail names the file (and the line and fault).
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
