/*
 * Turns the text of a recording into a Recording. Load reads the file and hands its text to Parse,
 * which cuts it at newlines, parses each line as JSON and has the first non-empty one checked as
 * the header and the others as lines. All of it gathers in a local object that is moved to the
 * caller only at the end, so after a failure the caller's recording is unchanged.
 */
#include "platform/record/Recording.h"

#include "common/CRegularFile.h"
#include "platform/record/RecordFormat.h"
#include "platform/record/RecordedLineCheck.h"

namespace cobaltix {

RecordResult Recording::Load(const std::string& path, Recording& recording) {
  // A regular file only: a device (/dev/zero) or a FIFO in its place would never end.
  std::string text;
  std::string why;
  if (!CRegularFile::ReadText(path, kMaxBytes, CRegularFile::Links::kFollow, text, &why)) {
    return RecordResult(RecordStatus::kFileFailed, why).Within("cannot read the recording " + path);
  }
  return Parse(text, path, recording);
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
    // For "a\nb" the first line is whole and "b" is not. A text ending in a newline leaves begin
    // at the size, so no empty last line follows.
    const bool whole = end != std::string::npos;
    const std::string_view line = std::string_view(text).substr(begin, whole ? end - begin : std::string_view::npos);
    begin = whole ? end + 1 : text.size();
    const std::string where = "line " + std::to_string(lineNumber);
    if (lineNumber > kMaxLines) {
      return RecordResult(RecordStatus::kBadLine, "more than " + std::to_string(kMaxLines) + " lines").Within(name);
    }
    // Comes before the parser, so an overlong line is never parsed.
    if (line.size() > kMaxLineBytes) {
      return RecordResult(RecordStatus::kBadLine, where + " is longer than " + std::to_string(kMaxLineBytes) + " bytes")
          .Within(name);
    }
    // Blank lines are skipped but already counted, so reported numbers match the file.
    if (line.empty()) continue;
    std::optional<json::Value> value = json::ParseFileLine(line);
    if (!value || !value->is_object()) {
      // Only the last line can have been cut short by a crash.
      if (!whole) {
        // If the header itself was cut off, haveHeader is still false and the result is kNoHeader.
        read.m_cutOff = true;
        break;
      }
      return RecordResult(RecordStatus::kBadLine, where + " is not a JSON object").Within(name);
    }
    if (!haveHeader) {
      // CheckHeader tests this too, but here it yields kNoHeader instead of kBadLine.
      if (json::String(*value, "t") != record::kHeader) {
        return RecordResult(RecordStatus::kNoHeader, "the first line is no recording header").Within(name);
      }
      const std::string fault = record::CheckHeader(*value);
      if (!fault.empty()) return RecordResult(RecordStatus::kBadLine, where + ": " + fault).Within(name);
      read.m_header = std::move(*value);
      haveHeader = true;
      continue;
    }
    const std::string fault = record::CheckLine(*value);
    if (!fault.empty()) return RecordResult(RecordStatus::kBadLine, where + ": " + fault).Within(name);
    read.m_lines.push_back(RecordedLine{lineNumber, std::move(*value)});
  }
  if (!haveHeader) return RecordResult(RecordStatus::kNoHeader, "no recording header").Within(name);
  recording = std::move(read);
  return status::kSuccess;
}

}  // namespace cobaltix
