#include "platform/record/Recording.h"

#include <fstream>
#include <sstream>

#include "platform/record/RecordFormat.h"

namespace cobaltix {

std::optional<Recording> Recording::Load(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error != nullptr) *error = "cannot read the recording " + path;
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return Parse(text.str(), path, error);
}

std::optional<Recording> Recording::Parse(const std::string& text, const std::string& name, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<Recording> {
    if (error != nullptr) *error = name + ": " + why;
    return std::nullopt;
  };
  Recording recording;
  recording.m_name = name;
  size_t begin = 0;
  int lineNumber = 0;
  bool haveHeader = false;
  while (begin < text.size()) {
    ++lineNumber;
    const size_t end = text.find('\n', begin);
    const bool whole = end != std::string::npos;
    const std::string line = text.substr(begin, whole ? end - begin : std::string::npos);
    begin = whole ? end + 1 : text.size();
    if (line.empty()) continue;
    std::optional<JsonValue> value = JsonValue::Parse(line);
    if (!value || value->GetKind() != JsonValue::Kind::Object) {
      // Only the last line can have been cut short by a crash.
      if (!whole) {
        recording.m_bCutOff = true;
        break;
      }
      return fail("line " + std::to_string(lineNumber) + " is not a JSON object");
    }
    if (!haveHeader) {
      if ((*value)["t"].AsString() != record::kHeader) return fail("the first line is no recording header");
      recording.m_header = std::move(*value);
      haveHeader = true;
      continue;
    }
    recording.m_lines.push_back(RecordedLine{lineNumber, std::move(*value)});
  }
  if (!haveHeader) return fail("no recording header");
  return recording;
}

}  // namespace cobaltix
