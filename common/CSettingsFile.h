#pragma once
// The settings store on Linux: section [Cobaltix] of /etc/valdren/cobaltix.ini, or of the
// file named by COBALTIX_SETTINGS. Every read loads the file afresh, so a value changed by
// another program is seen at the next read. A write replaces the file atomically and
// leaves every other line (comments, other sections, other keys) as it was.
#include <cstdint>
#include <string>

#include "common/ISettings.h"

namespace cobaltix {

class CSettingsFile : public ISettings {
 public:
  static constexpr const char* kDefaultPath = "/etc/valdren/cobaltix.ini";
  static constexpr const char* kPathVariable = "COBALTIX_SETTINGS";
  // A few keys of short values; anything larger is not a settings file.
  static constexpr uint64_t kMaxFileBytes = 1 << 20;

  explicit CSettingsFile(std::string path);
  // The file named by COBALTIX_SETTINGS, else the system-wide one.
  static CSettingsFile FromEnvironment();

  const std::string& Path() const { return m_path; }

  std::optional<std::string> Get(std::string_view key) const override;
  bool Set(std::string_view key, std::string_view value) override;

  // The file's text with key set to value in the section (pure, for the writer and tests).
  static std::string ReplaceValue(const std::string& text, std::string_view section, std::string_view key,
                                  std::string_view value);

 private:
  std::string m_path;
};

}  // namespace cobaltix
