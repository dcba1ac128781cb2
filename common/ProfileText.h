#pragma once
// Text rules shared by the profile reader and the settings writer, so that what one writes
// the other reads back the same way.
#include <string_view>

namespace cobaltix::profile_text {

// Blanks the profile format trims around names and values.
bool IsBlank(char c);
std::string_view Trim(std::string_view s);
// Section and key names compare without regard to ASCII case.
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace cobaltix::profile_text
