/*
 * Helpers for tests that run a program: one puts it into another folder, the others read the JSON
 * it prints.
 */
#include "tests/cli/ProgramRun.h"

#include <gtest/gtest.h>

namespace cobaltix::test {

void PlaceProgram(const std::string& program, const std::filesystem::path& folder) {
  const std::filesystem::path target = folder / std::filesystem::path(program).filename();
  std::error_code ec;
  // A hard link cannot cross file systems, for one; any failure falls back to a copy, which throws
  // if it fails too.
  std::filesystem::create_hard_link(program, target, ec);
  if (ec) std::filesystem::copy_file(program, target);
}

json::Value ParseJson(const std::string& text) {
  std::optional<json::Value> value = json::Parse(text);
  if (!value) {
    ADD_FAILURE() << "not one JSON text: " << text;
    return {};
  }
  return *value;
}

std::string JsonField(const std::string& json, const std::string& key) {
  const json::Value value = ParseJson(json);
  return json::Has(value, key) ? json::Text(json::Member(value, key)) : "<absent>";
}

}  // namespace cobaltix::test
