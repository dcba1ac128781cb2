#pragma once
// INI ("profile") reader with the semantics of the classic Windows profile functions:
// case-insensitive section and key names, values trimmed of blanks, one pair of
// surrounding quotes removed, values cut to the caller's capacity, an empty value equal
// to an absent one, the first of duplicate keys winning, and ';' starting a comment only
// at the start of a line. The file is read once per Load, not once per key.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/CRegularFile.h"

namespace cobaltix {

class CProfileReader {
 public:
  // Reads the file, which must be a regular file of at most maxBytes (see CRegularFile);
  // false when it cannot be read (the reader is then empty).
  bool Load(const std::string& path, uint64_t maxBytes, CRegularFile::Links links);
  void LoadText(std::string_view text);

  // The value, or nullopt when the key is absent or its value is empty.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  // Like GetPrivateProfileString: the value cut to maxChars characters, or fallback.
  std::string GetString(std::string_view section, std::string_view key, std::string_view fallback = {},
                        size_t maxChars = std::string::npos) const;
  // Like GetPrivateProfileInt: the leading decimal number of the value, or fallback when
  // the key is absent. A value without leading digits reads as 0.
  long GetInt(std::string_view section, std::string_view key, long fallback) const;

  bool HasSection(std::string_view section) const;
  // Section names in file order (first spelling of each).
  std::vector<std::string> Sections() const;
  // Key names of a section in file order.
  std::vector<std::string> Keys(std::string_view section) const;

  // Cuts a UTF-8 string to at most maxChars characters.
  static std::string CutToChars(std::string_view text, size_t maxChars);

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };
  std::vector<Section> m_sections;
  // Lower-cased "section\nkey" to the first entry of that name (section index, entry
  // index), so that a lookup does not walk the file: a catalogue reads thousands of keys.
  std::unordered_map<std::string, std::pair<size_t, size_t>> m_index;
};

}  // namespace cobaltix
