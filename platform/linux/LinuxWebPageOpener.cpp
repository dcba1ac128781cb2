/*
 * Hands an http or https address to a detached xdg-open process. The address is checked first,
 * then the request is built on the current environment. Under sudo or pkexec the invoking user's
 * ids, groups and session variables are put in before the spawn. A refused address or a failed
 * user lookup returns false with nothing started.
 */
#include "platform/linux/LinuxWebPageOpener.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "platform/linux/DetachedSpawn.h"

namespace cobaltix {
namespace {

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  size_t i = 0;
  for (; prefix[i] != '\0'; ++i) {
    if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// Accepts a whole decimal number from 1 to 0x7FFFFFFF: "1000" gives 1000, while "1000x", "0" and
// "-1" (which strtoul wraps to a huge value) give none.
std::optional<uid_t> ParseUid(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  unsigned long value = std::strtoul(text, &end, 10);
  if (*end != '\0' || value == 0 || value > 0x7FFFFFFFUL) return std::nullopt;
  return static_cast<uid_t>(value);
}

void SetVariable(std::vector<std::string>& env, const std::string& name, const std::string& value) {
  for (std::string& e : env) {
    // The "=" is part of the comparison, so setting HOME leaves HOMEDIR alone.
    if (e.compare(0, name.size() + 1, name + "=") == 0) {
      e = name + "=" + value;
      return;
    }
  }
  env.push_back(name + "=" + value);
}

}  // namespace

std::optional<uid_t> LinuxWebPageOpener::InvokingUser() {
  if (geteuid() != 0) return std::nullopt;
  if (std::optional<uid_t> uid = ParseUid(std::getenv("SUDO_UID"))) return uid;
  return ParseUid(std::getenv("PKEXEC_UID"));
}

bool LinuxWebPageOpener::OpenWebPage(const std::string& url) {
  if (!StartsWithNoCase(url, "http://") && !StartsWithNoCase(url, "https://")) return false;
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  SpawnRequest request;
  request.execPath = kOpener;
  request.argv = {kOpener, url};
  request.env = CurrentEnvironment();
  if (std::optional<uid_t> uid = InvokingUser()) {
    passwd entry{};
    passwd* found = nullptr;
    // The strings in entry point into this buffer, so it must outlive the last use of pw_name and
    // pw_dir below.
    std::vector<char> buffer(16384);
    if (getpwuid_r(*uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
    request.uid = *uid;
    request.gid = entry.pw_gid;
    int count = 64;
    request.groups.resize(count);
    // When the list is too small, getgrouplist returns -1 and leaves the needed number in count: a
    // user in 70 groups gets a second call with 70 slots.
    if (getgrouplist(entry.pw_name, entry.pw_gid, request.groups.data(), &count) < 0) {
      request.groups.resize(count);
      if (getgrouplist(entry.pw_name, entry.pw_gid, request.groups.data(), &count) < 0) count = 0;
    }
    request.groups.resize(count);
    SetVariable(request.env, "HOME", entry.pw_dir);
    SetVariable(request.env, "USER", entry.pw_name);
    SetVariable(request.env, "LOGNAME", entry.pw_name);
    // The user's session bus and runtime folder, where the desktop's browser launcher listens.
    std::string runtime = "/run/user/" + std::to_string(*uid);
    struct stat st {};
    if (stat(runtime.c_str(), &st) == 0 && st.st_uid == *uid) {
      SetVariable(request.env, "XDG_RUNTIME_DIR", runtime);
      if (stat((runtime + "/bus").c_str(), &st) == 0) {
        SetVariable(request.env, "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime + "/bus");
      }
    }
  }
  return SpawnDetached(request);
}

}  // namespace cobaltix
