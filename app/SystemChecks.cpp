/*
 * Turns the uname release, a first drive listing and the SSH environment variables into yes-or-no
 * answers, keeping no state between calls.
 */
#include "app/SystemChecks.h"

#include <sys/utsname.h>

#include <cstdlib>

namespace cobaltix {

namespace {

// Reads a decimal number at pos; false when there is no digit.
bool ReadNumber(const std::string& text, size_t& pos, int& value) {
  size_t start = pos;
  long long v = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    // Once v reaches 1000000 further digits are skipped but not added, so v stays below 10000000
    // and the cast to int cannot overflow.
    if (v < 1000000) v = v * 10 + (text[pos] - '0');
    ++pos;
  }
  value = static_cast<int>(v);
  return pos > start;
}

}  // namespace

bool IsSupportedKernelRelease(const std::string& release) {
  size_t pos = 0;
  int major = 0;
  int minor = 0;
  if (!ReadNumber(release, pos, major)) return false;
  if (pos >= release.size() || release[pos] != '.') return false;
  ++pos;
  if (!ReadNumber(release, pos, minor)) return false;
  // The minor number counts only when the major is equal: 3.9 fails, 3.10 and 4.0 pass.
  return major > kMinKernelMajor || (major == kMinKernelMajor && minor >= kMinKernelMinor);
}

bool IsSupportedOS() {
  utsname name{};
  if (uname(&name) != 0) return false;
  return IsSupportedKernelRelease(name.release);
}

bool IsFirewallOS() { return false; }

bool DriveStepsAnswer(IDriveSteps& steps) {
  DriveList list;
  const StepResult answer = steps.ListDrives(list);
  return answer != StepStatus::kNotAuthorized && answer != StepStatus::kUnavailable;
}

bool IsRemoteSession() {
  for (const char* name : {"SSH_CONNECTION", "SSH_CLIENT"}) {
    const char* value = std::getenv(name);
    // A variable set to an empty string counts as unset.
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace cobaltix
