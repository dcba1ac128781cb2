#pragma once
// The wizard's settings: the system-wide file (COBALTIX_SETTINGS, else
// /etc/valdren/cobaltix.ini), read and never written, with the language the user chose
// laid over it from a file of the user's own ($XDG_CONFIG_HOME/cobaltix/cobaltix.ini, else
// ~/.config/cobaltix/cobaltix.ini). Only the language comes from the user's file: the
// server addresses, the offered languages and the installer's expected publisher and
// trust anchors stay the administrator's.
#include <string>

#include "common/CSettingsFile.h"
#include "common/ISettings.h"

namespace cobaltix {

class UserSettings : public ISettings {
 public:
  static constexpr const char* kUserFolder = "cobaltix";
  static constexpr const char* kUserFile = "cobaltix.ini";

  // userPath empty: there is no user file (no home folder); the language is then not kept.
  UserSettings(std::string systemPath, std::string userPath);
  static UserSettings FromEnvironment();
  // The user's file from XDG_CONFIG_HOME (when absolute) or HOME; empty without either.
  static std::string UserPathFromEnvironment();

  const std::string& SystemPath() const { return m_system.Path(); }
  const std::string& UserPath() const { return m_user.Path(); }

  std::optional<std::string> Get(std::string_view key) const override;
  // Stores the language in the user's file, making its folders (private to the user) as
  // needed; any other key is refused, the system-wide file is never written.
  bool Set(std::string_view key, std::string_view value) override;

 private:
  CSettingsFile m_system;
  CSettingsFile m_user;
};

}  // namespace cobaltix
