#pragma once
// What a recording's line must hold before a replay trusts it. A recording is a file users
// send, so it is read as outside input: every line an object of a known kind, every number
// in the range of the field it fills, every byte string real hex. A field another version
// left out is no fault; a field that is there and wrong is.
#include <string>

#include "common/JsonText.h"

namespace cobaltix::record {

// Empty when the header can be read by this program, else what is wrong with it.
std::string CheckHeader(const json::Value& header);
// Empty when the line after the header is sound, else what is wrong with it.
std::string CheckLine(const json::Value& line);

}  // namespace cobaltix::record
