#pragma once
// The built program in a test's own folder, and the JSON it prints; RunProgram
// (tests/support/ChildProcess.h) runs it.
#include <filesystem>
#include <string>

#include "tests/support/ChildProcess.h"

#include "common/JsonText.h"

namespace cobaltix::test {

// Links (or, across file systems, copies) program into folder, so that a test's own Firmware
// folder sits beside it and it may run even where the temporary folder is mounted noexec.
void PlaceProgram(const std::string& program, const std::filesystem::path& folder);

// A program's JSON answer parsed; a null value (and a test failure) when it is not one JSON text.
json::Value ParseJson(const std::string& text);
// A top-level key of a program's JSON answer, written back as JSON: "text" (quoted and
// escaped), a number, true, false or null; "<absent>" when the key is not there.
std::string JsonField(const std::string& json, const std::string& key);

}  // namespace cobaltix::test
