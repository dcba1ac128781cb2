#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "common/JsonText.h"

namespace cobaltix {
namespace {

struct QuoteCase {
  const char* name;
  std::string text;
  std::string quoted;
};
// Failure messages and test lists name the case, not its bytes.
void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }

class JsonTextQuote : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(JsonTextQuote, WritesAStringEveryJsonReaderTakesBack) {
  EXPECT_EQ(json_text::Quoted(GetParam().text), GetParam().quoted);
  std::string appended = "[";
  json_text::AppendQuoted(appended, GetParam().text);
  EXPECT_EQ(appended, "[" + GetParam().quoted);
}

// Drive strings and server addresses come from outside: a control byte must never reach a
// terminal or a recording raw, and UTF-8 must come through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonTextQuote,
    ::testing::Values(QuoteCase{"Empty", "", "\"\""}, QuoteCase{"Plain", "ORLET-2T", "\"ORLET-2T\""},
                      QuoteCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                      QuoteCase{"ShortForms", "1\n2\r3\t4", "\"1\\n2\\r3\\t4\""},
                      QuoteCase{"EscapeAndBell", "\x1b[31m\a", "\"\\u001b[31m\\u0007\""},
                      QuoteCase{"Delete", "x\x7fy", "\"x\\u007fy\""},
                      QuoteCase{"NulInside", std::string("a\0b", 3), "\"a\\u0000b\""},
                      QuoteCase{"Utf8PassesThrough", "\xe8\xa8\x80\xe8\xaa\x9e", "\"\xe8\xa8\x80\xe8\xaa\x9e\""}),
    [](const ::testing::TestParamInfo<QuoteCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cobaltix
