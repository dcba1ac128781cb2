/*
 * Lays one key, the language, from the user's own file over the system-wide settings. Get asks the
 * user's file first for that key and falls back to the system-wide file; Set refuses any other key
 * and makes the folders before it writes. An empty user path stands for having no user file, so
 * both methods test for it before they use m_user.
 */
#include "common/UserSettings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "common/ProfileText.h"

namespace cobaltix {

namespace {

constexpr mode_t kPrivateFolder = 0700;

bool IsUserKey(std::string_view key) { return profile_text::EqualsNoCase(key, settings::kLanguage); }

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Makes each missing folder of path; true when it exists as a folder afterwards.
bool MakeFolders(const std::string& path) {
  // The search starts at 1 to skip the leading slash, which would give an empty name.
  // /home/u/.config is made as /home, /home/u and, once slash is npos, the whole path.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), kPrivateFolder) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  // EEXIST also comes back when a plain file has that name, so the result is checked here.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

UserSettings::UserSettings(std::string systemPath, std::string userPath)
    : m_system(std::move(systemPath)), m_user(std::move(userPath)) {}

UserSettings UserSettings::FromEnvironment() {
  return UserSettings(CSettingsFile::FromEnvironment().Path(), UserPathFromEnvironment());
}

std::string UserSettings::UserPathFromEnvironment() {
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the base directory rules say.
  std::string base = Variable("XDG_CONFIG_HOME");
  if (base.empty() || base.front() != '/') {
    const std::string home = Variable("HOME");
    if (home.empty() || home.front() != '/') return {};
    base = home + "/.config";
  }
  return base + "/" + kUserFolder + "/" + kUserFile;
}

std::optional<std::string> UserSettings::Get(std::string_view key) const {
  if (IsUserKey(key) && !m_user.Path().empty()) {
    if (std::optional<std::string> chosen = m_user.Get(key)) return chosen;
  }
  return m_system.Get(key);
}

bool UserSettings::Set(std::string_view key, std::string_view value) {
  if (!IsUserKey(key) || m_user.Path().empty()) return false;
  const std::string& path = m_user.Path();
  const size_t slash = path.rfind('/');
  // A slash at 0 puts the file directly in the root, where no folder has to be made.
  if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash))) return false;
  return m_user.Set(key, value);
}

}  // namespace cobaltix
