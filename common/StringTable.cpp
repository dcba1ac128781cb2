#include "common/StringTable.h"

namespace cobaltix {

// Placeholder until the string tables land.
int LanguageIdOffset(int language) { return language == 6 ? 6000 : language == 7 ? 7000 : 0; }
std::string GetLocalString(int, int) { return {}; }
std::string FormatLocalString(int, int, const std::vector<std::string>&) { return {}; }
std::vector<int> StringTableIds(int) { return {}; }

}  // namespace cobaltix
