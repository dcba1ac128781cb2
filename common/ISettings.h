#pragma once
// The program's persistent named values (language, offered languages, server addresses,
// the installer's expected publisher). Reading never fails: an absent store or value reads
// as absent. Injected so tests and tools can point the program at their own values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cobaltix {

namespace settings {
inline constexpr const char* kSection = "Cobaltix";
inline constexpr const char* kLanguage = "Language";
inline constexpr const char* kEnableLanguage = "EnableLanguage";
inline constexpr const char* kUrlPrefix = "URL";  // followed by the language number, URL0 to URL7
inline constexpr const char* kPublisher = "Publisher";
inline constexpr const char* kPublisherCa = "PublisherCA";

inline constexpr size_t kMaxEnableLanguageChars = 31;  // a longer value does not read
inline constexpr size_t kMaxPathChars = 260;           // addresses and paths; a longer value does not read
inline constexpr uint32_t kAllLanguages = 0xFF;
}  // namespace settings

class ISettings {
 public:
  virtual ~ISettings() = default;

  // The raw value, or nullopt when the store, the key or the value is absent or empty.
  virtual std::optional<std::string> Get(std::string_view key) const = 0;
  // Stores one value and keeps everything else; false when the store cannot be written
  // or the value cannot be stored as one line.
  virtual bool Set(std::string_view key, std::string_view value) = 0;

  // Current language 0-7; 0 when absent, not a number or out of range.
  int Language() const;
  bool SetLanguage(int language);
  // "EnableLanguage" parsed like wcstol with base 16; nullopt when absent or longer than
  // 31 characters. The caller decides what 0 means.
  std::optional<long> EnableLanguage() const;
  // The languages offered: bit n offers language n; all eight unless "EnableLanguage"
  // holds a non-zero number.
  uint32_t OfferedLanguages() const;
  // "URL<language>": the version file's address for that language; empty when absent.
  std::string ServerUrl(int language) const;
  // Expected common name of the installer's signer and the PEM file of its trust anchors.
  std::string Publisher() const;
  std::string PublisherCa() const;

 private:
  std::string GetPath(std::string_view key) const;
};

}  // namespace cobaltix
