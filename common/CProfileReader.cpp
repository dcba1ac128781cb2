/*
 * Parses INI text into sections and entries in file order, then answers lookups from an index of
 * lower-cased names. LoadText fills m_sections first and then builds m_index, which holds
 * positions in it. GetString and GetInt both go through Get, while HasSection, Sections and Keys
 * walk m_sections and compare without regard to case. Each load replaces everything held before.
 */
#include "common/CProfileReader.h"
#include "common/ProfileText.h"

#include <cctype>

namespace cobaltix {
namespace {

using profile_text::EqualsNoCase;
using profile_text::IsBlank;
using profile_text::Trim;

// The line feed between the names cannot occur in a name cut from one line, so "a" with "bc" and
// "ab" with "c" get different keys.
std::string IndexKey(std::string_view section, std::string_view key) {
  std::string index;
  index.reserve(section.size() + key.size() + 1);
  for (char c : section) index += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  index += '\n';
  for (char c : key) index += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return index;
}

// Blanks inside the quotes survive, as the caller trims before this: `" a "` gives ` a `. A lone
// quote is too short to be a pair and stays.
std::string Unquote(std::string_view v) {
  if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\''))) {
    v = v.substr(1, v.size() - 2);
  }
  return std::string(v);
}

}  // namespace

bool CProfileReader::Load(const std::string& path, uint64_t maxBytes, CRegularFile::Links links) {
  m_sections.clear();
  m_index.clear();
  std::string text;
  if (!CRegularFile::ReadText(path, maxBytes, links, text)) return false;
  LoadText(text);
  return true;
}

void CProfileReader::LoadText(std::string_view text) {
  m_sections.clear();
  m_index.clear();
  // A UTF-8 byte order mark is not part of the first line.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF) {
    text.remove_prefix(3);
  }
  Section* current = nullptr;
  size_t pos = 0;
  // The last line ends at text.size(), which puts pos one past it and ends the loop; empty text
  // passes through once as an empty line.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      // A header without ']' takes the rest of the line as its name: "[abc" gives "abc". Text
      // after the ']' is ignored.
      std::string_view name = Trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
      m_sections.push_back(Section{std::string(name), {}});
      // Taken anew after each push_back, since a growing m_sections may move its elements.
      current = &m_sections.back();
      continue;
    }
    size_t eq = line.find('=');
    // Entries before the first section header are dropped, as are lines without '='.
    if (current == nullptr || eq == std::string_view::npos) continue;
    std::string_view key = Trim(line.substr(0, eq));
    if (key.empty()) continue;
    current->entries.push_back(Entry{std::string(key), Unquote(Trim(line.substr(eq + 1)))});
  }
  // The first of duplicate keys wins, across repeated sections too, as the walk in file order would find it.
  for (size_t si = 0; si < m_sections.size(); ++si) {
    for (size_t ei = 0; ei < m_sections[si].entries.size(); ++ei) {
      m_index.try_emplace(IndexKey(m_sections[si].name, m_sections[si].entries[ei].key), si, ei);
    }
  }
}

std::optional<std::string> CProfileReader::Get(std::string_view section, std::string_view key) const {
  auto found = m_index.find(IndexKey(section, key));
  if (found == m_index.end()) return std::nullopt;
  const std::string& value = m_sections[found->second.first].entries[found->second.second].value;
  // An empty first entry still hides a later duplicate: "k=" followed by "k=5" gives nullopt.
  if (value.empty()) return std::nullopt;
  return value;
}

std::string CProfileReader::GetString(std::string_view section, std::string_view key, std::string_view fallback,
                                      size_t maxChars) const {
  std::optional<std::string> value = Get(section, key);
  // The fallback is cut to maxChars as well.
  return CutToChars(value ? std::string_view(*value) : fallback, maxChars);
}

long CProfileReader::GetInt(std::string_view section, std::string_view key, long fallback) const {
  std::optional<std::string> value = Get(section, key);
  if (!value) return fallback;
  const std::string& v = *value;
  size_t i = 0;
  bool negative = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
  long result = 0;
  for (; i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])); ++i) {
    // Another digit is taken only while result is at most 214748363, so the magnitude never
    // exceeds 214748363 * 10 + 9 = 2147483639.
    if (result > (2147483647L - 9) / 10) break;  // stays in 32-bit range like the original
    result = result * 10 + (v[i] - '0');
  }
  return negative ? -result : result;
}

bool CProfileReader::HasSection(std::string_view section) const {
  for (const Section& s : m_sections) {
    if (EqualsNoCase(s.name, section)) return true;
  }
  return false;
}

std::vector<std::string> CProfileReader::Sections() const {
  std::vector<std::string> names;
  for (const Section& s : m_sections) {
    bool seen = false;
    for (const std::string& n : names) seen = seen || EqualsNoCase(n, s.name);
    if (!seen) names.push_back(s.name);
  }
  return names;
}

std::vector<std::string> CProfileReader::Keys(std::string_view section) const {
  std::vector<std::string> keys;
  for (const Section& s : m_sections) {
    if (!EqualsNoCase(s.name, section)) continue;
    for (const Entry& e : s.entries) {
      bool seen = false;
      for (const std::string& k : keys) seen = seen || EqualsNoCase(k, e.key);
      if (!seen) keys.push_back(e.key);
    }
  }
  return keys;
}

std::string CProfileReader::CutToChars(std::string_view text, size_t maxChars) {
  if (maxChars == std::string::npos) return std::string(text);
  size_t chars = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (chars == maxChars) break;
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: 0xC3 >> 5 is 0x6, so two bytes; 0xE2 >> 4 is 0xE, so three.
    // A stray continuation byte counts as one character.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    i += len;
    ++chars;
  }
  // A sequence cut short by the end of the text leaves i beyond it.
  return std::string(text.substr(0, i > text.size() ? text.size() : i));
}

}  // namespace cobaltix
