#include "tests/cli/ProgramRun.h"

namespace cobaltix::test {

void PlaceProgram(const std::string& program, const std::filesystem::path& folder) {
  const std::filesystem::path target = folder / std::filesystem::path(program).filename();
  std::error_code ec;
  std::filesystem::create_hard_link(program, target, ec);
  if (ec) std::filesystem::copy_file(program, target);
}

std::string JsonField(const std::string& json, const std::string& key) {
  const std::string marker = "\"" + key + "\":";
  size_t at = json.find(marker);
  if (at == std::string::npos) return "<absent>";
  at += marker.size();
  if (json[at] != '"') return json.substr(at, json.find_first_of(",}", at) - at);
  size_t end = at + 1;
  while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
  return json.substr(at, end + 1 - at);
}

}  // namespace cobaltix::test
