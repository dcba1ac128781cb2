#pragma once
// Runs a built program as a child process (argument vector, no shell) with extra
// environment variables, stdin from a file, and a time-out; collects its output.
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/JsonText.h"

namespace cobaltix::test {

struct ProgramResult {
  int exitStatus = -1;  // -1 when it did not exit normally (signal, time-out)
  bool timedOut = false;
  std::string out;
  std::string err;
};

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& env,
                         const std::string& stdinPath = "/dev/null",
                         std::chrono::seconds timeout = std::chrono::seconds(60));

// Links (or, across file systems, copies) program into folder, so that a test's own Firmware
// folder sits beside it and it may run even where the temporary folder is mounted noexec.
void PlaceProgram(const std::string& program, const std::filesystem::path& folder);

// A program's JSON answer parsed; a null value (and a test failure) when it is not one JSON text.
json::Value ParseJson(const std::string& text);
// A top-level key of a program's JSON answer, written back as JSON: "text" (quoted and
// escaped), a number, true, false or null; "<absent>" when the key is not there.
std::string JsonField(const std::string& json, const std::string& key);

}  // namespace cobaltix::test
