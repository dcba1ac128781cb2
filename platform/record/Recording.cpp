#include "platform/record/Recording.h"

#include <fstream>
#include <sstream>

#include "platform/record/RecordFormat.h"

namespace cobaltix {

RecordResult Recording::Load(const std::string& path, Recording& recording) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return RecordResult(RecordStatus::kFileFailed, "cannot read the recording " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return Parse(text.str(), path, recording);
}

RecordResult Recording::Parse(const std::string& text, const std::string& name, Recording& recording) {
  Recording read;
  read.m_name = name;
  size_t begin = 0;
  int lineNumber = 0;
  bool haveHeader = false;
  while (begin < text.size()) {
    ++lineNumber;
    const size_t end = text.find('\n', begin);
    const bool whole = end != std::string::npos;
    const std::string_view line = std::string_view(text).substr(begin, whole ? end - begin : std::string_view::npos);
    begin = whole ? end + 1 : text.size();
    if (line.empty()) continue;
    std::optional<json::Value> value = json::ParseFileLine(line);
    if (!value || !value->is_object()) {
      // Only the last line can have been cut short by a crash.
      if (!whole) {
        read.m_cutOff = true;
        break;
      }
      return RecordResult(RecordStatus::kBadLine, "line " + std::to_string(lineNumber) + " is not a JSON object")
          .Within(name);
    }
    if (!haveHeader) {
      if (json::String(*value, "t") != record::kHeader) {
        return RecordResult(RecordStatus::kNoHeader, "the first line is no recording header").Within(name);
      }
      read.m_header = std::move(*value);
      haveHeader = true;
      continue;
    }
    read.m_lines.push_back(RecordedLine{lineNumber, std::move(*value)});
  }
  if (!haveHeader) return RecordResult(RecordStatus::kNoHeader, "no recording header").Within(name);
  recording = std::move(read);
  return status::kSuccess;
}

}  // namespace cobaltix
