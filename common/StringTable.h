#pragma once
// The system's own texts: per-language tables of id -> text (UTF-8). Every text is named
// by its English base id; the id looked up is the base id plus LanguageIdOffset.
#include <string>
#include <vector>

namespace cobaltix {

inline constexpr int kLanguageCount = 8;
inline constexpr int kLanguageEnglish = 0;
inline constexpr int kLanguageChinese = 6;
inline constexpr int kLanguageJapanese = 7;
inline constexpr int kTitleStringId = 57344;  // never offset

// 6000 for Simplified Chinese, 7000 for Japanese, 0 for every other language.
int LanguageIdOffset(int language);
// The text of baseId + LanguageIdOffset(language); empty when the table has no such id.
std::string GetLocalString(int language, int baseId);
// Loads the same text and fills its printf-style placeholders (%s, %d) with args in order.
std::string FormatLocalString(int language, int baseId, const std::vector<std::string>& args);

// For tests and tools: every id the table of a language offset holds (0, 6000, 7000).
std::vector<int> StringTableIds(int offset);

}  // namespace cobaltix
