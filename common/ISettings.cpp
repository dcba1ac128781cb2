#include "common/ISettings.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "common/CProfileReader.h"
#include "common/StringTable.h"

namespace cobaltix {

int ISettings::Language() const {
  std::optional<std::string> value = Get(settings::kLanguage);
  if (!value) return kLanguageEnglish;
  const std::string& v = *value;
  if (v.empty() || v.size() > 2) return kLanguageEnglish;
  for (char c : v) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return kLanguageEnglish;
  }
  int language = std::atoi(v.c_str());
  return language < kLanguageCount ? language : kLanguageEnglish;
}

bool ISettings::SetLanguage(int language) {
  if (language < 0 || language >= kLanguageCount) return false;
  return Set(settings::kLanguage, std::to_string(language));
}

std::optional<long> ISettings::EnableLanguage() const {
  std::optional<std::string> value = Get(settings::kEnableLanguage);
  if (!value || value->size() > settings::kMaxEnableLanguageChars) return std::nullopt;
  long parsed = std::strtol(value->c_str(), nullptr, 16);
  // The stored mask is a 32-bit long: a number beyond that range saturates, as it would
  // when parsed into one, instead of keeping bits that wrap into a different mask.
  return std::clamp<long>(parsed, INT32_MIN, INT32_MAX);
}

uint32_t ISettings::OfferedLanguages() const {
  std::optional<long> mask = EnableLanguage();
  if (!mask || *mask == 0) return settings::kAllLanguages;
  return static_cast<uint32_t>(static_cast<unsigned long>(*mask)) & settings::kAllLanguages;
}

std::string ISettings::ServerUrl(int language) const {
  return GetPath(std::string(settings::kUrlPrefix) + std::to_string(language));
}

std::string ISettings::Publisher() const { return GetPath(settings::kPublisher); }

std::string ISettings::PublisherCa() const { return GetPath(settings::kPublisherCa); }

std::string ISettings::GetPath(std::string_view key) const {
  std::optional<std::string> value = Get(key);
  // A cut address or path would name something else: too long reads as absent.
  if (!value || CProfileReader::CutToChars(*value, settings::kMaxPathChars).size() != value->size()) return {};
  return *value;
}

}  // namespace cobaltix
