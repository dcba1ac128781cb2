// The shared JSON, hex and UTF-8 helpers: what every file and answer of the program is
// written and read with.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/HexText.h"
#include "common/JsonText.h"
#include "common/Sha256.h"
#include "common/Utf8Text.h"

namespace cobaltix {
namespace {

// The text and the result are std::string because a case may hold a NUL byte, where a C string
// would end.
struct QuoteCase {
  const char* name;
  std::string text;
  std::string quoted;
};
// Failure messages and test lists name the case, not its bytes.
void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }

class JsonTextQuote : public ::testing::TestWithParam<QuoteCase> {};

// Writes the text, then parses the result. The value read back is only checked to be a string,
// since for cases with bad bytes it holds U+FFFD and no longer equals the input.
TEST_P(JsonTextQuote, WritesAStringEveryJsonReaderTakesBack) {
  const std::string text = json::Text(json::Value(GetParam().text));
  EXPECT_EQ(text, GetParam().quoted);
  const std::optional<json::Value> back = json::Parse(text);
  ASSERT_TRUE(back) << text;
  EXPECT_TRUE(back->is_string());
}

// Drive strings and server addresses come from outside: a control byte must never reach a
// terminal or a file raw, UTF-8 must come through unchanged, and bytes that are not UTF-8
// become U+FFFD (written as its UTF-8) rather than making the whole line unreadable.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonTextQuote,
    ::testing::Values(QuoteCase{"Empty", "", "\"\""}, QuoteCase{"Plain", "ORLET-2T", "\"ORLET-2T\""},
                      QuoteCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                      QuoteCase{"ShortForms", "1\n2\r3\t4\b5\f", "\"1\\n2\\r3\\t4\\b5\\f\""},
                      QuoteCase{"EscapeAndBell", "\x1b[31m\a", "\"\\u001b[31m\\u0007\""},
                      QuoteCase{"NulInside", std::string("a\0b", 3), "\"a\\u0000b\""},
                      QuoteCase{"Utf8PassesThrough", "\xe8\xa8\x80\xe8\xaa\x9e", "\"\xe8\xa8\x80\xe8\xaa\x9e\""},
                      QuoteCase{"Latin1ByteReplaced", "VALDR\xc9N", "\"VALDR\xef\xbf\xbdN\""},
                      QuoteCase{"CutSequenceReplaced", "ab\xe8\xa8", "\"ab\xef\xbf\xbd\""},
                      QuoteCase{"LoneContinuationReplaced", "\x80x", "\"\xef\xbf\xbdx\""}),
    [](const ::testing::TestParamInfo<QuoteCase>& info) { return std::string(info.param.name); });

TEST(JsonText, ObjectsKeepTheirOrderAndWriteCompactly) {
  json::Value value{{"t", "scsi"}, {"len", 512}, {"ok", true}, {"dev", nullptr}, {"list", {1, -2}}};
  // A key added later has to come out last. A container that sorts its keys would put "after" at
  // the front.
  value["after"] = "last";
  EXPECT_EQ(json::Text(value), R"({"t":"scsi","len":512,"ok":true,"dev":null,"list":[1,-2],"after":"last"})");
}

TEST(JsonText, ReadsEscapesIncludingSurrogatePairs) {
  // The raw literal leaves the escapes for the parser to decode. The pair d83d de00 is one
  // character: 0x10000 + (0x3d << 10) + 0x200 = 0x1F600, four bytes in UTF-8. The escaped slash
  // comes back as a plain one.
  const std::optional<json::Value> value = json::Parse(R"({"s":"\u00e9\u8a00\ud83d\ude00\/\n"})");
  ASSERT_TRUE(value);
  EXPECT_EQ(json::String(*value, "s"), "\xc3\xa9\xe8\xa8\x80\xf0\x9f\x98\x80/\n");
}

struct RefusedCase {
  const char* name;
  std::string text;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class JsonTextRefuses : public ::testing::TestWithParam<RefusedCase> {};

// Parse must answer with an empty optional for each of these and neither throw nor return the part
// it could read.
TEST_P(JsonTextRefuses, AnythingButOneWholeText) { EXPECT_FALSE(json::Parse(GetParam().text)); }

// DuplicateKeyNested puts another key between the two equal ones, so comparing neighbours would
// not be enough. TooDeep is one level over the limit, while VeryDeep would exhaust the stack of a
// parser that recursed through all 100000 levels before it checked.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonTextRefuses,
    ::testing::Values(RefusedCase{"Empty", ""}, RefusedCase{"CutShort", R"({"t":"scsi")"},
                      RefusedCase{"TrailingGarbage", R"({"t":1} x)"}, RefusedCase{"TwoValues", "{} {}"},
                      RefusedCase{"UnknownEscape", R"({"s":"\q"})"}, RefusedCase{"LoneSurrogate", R"(["\ud83d"])"},
                      RefusedCase{"RawControlByte", "[\"a\x01\"]"}, RefusedCase{"NotUtf8", "[\"VALDR\xc9N\"]"},
                      RefusedCase{"DuplicateKey", R"({"ok":true,"ok":false})"},
                      RefusedCase{"DuplicateKeyNested", R"({"a":[{"k":1,"b":2,"k":3}]})"},
                      RefusedCase{"TooDeep",
                                  std::string(json::kMaxDepth + 1, '[') + std::string(json::kMaxDepth + 1, ']')},
                      RefusedCase{"VeryDeep", std::string(100000, '[') + std::string(100000, ']')}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// The other side of the refusals above: keys need to be unique only within one object, and a depth
// of exactly kMaxDepth is still accepted.
TEST(JsonText, TakesTheSameKeyInSeparateObjectsAndNestingUpToTheLimit) {
  EXPECT_TRUE(json::Parse(R"([{"k":1},{"k":2},{"a":{"k":3},"k":4}])"));
  EXPECT_TRUE(json::Parse(std::string(json::kMaxDepth, '[') + std::string(json::kMaxDepth, ']')));
}

// The readers never convert between kinds. A value of another kind gives the fallback, just as a
// missing key does, so callers need no type check of their own.
TEST(JsonText, LenientReadsGiveTheFallbackForAnotherKind) {
  // big is 2^64 - 1, above the int64_t maximum of 9223372036854775807. A plain cast would turn it
  // into -1 instead of the fallback.
  const std::optional<json::Value> value =
      json::Parse(R"({"n":-42,"big":18446744073709551615,"f":1.5,"s":"x","b":true,"a":[1],"o":{}})");
  ASSERT_TRUE(value);
  EXPECT_EQ(json::Number(*value, "n"), -42);
  EXPECT_EQ(json::Number(*value, "big", 7), 7) << "beyond int64_t";
  // A fraction is refused, not cut to 1.
  EXPECT_EQ(json::Number(*value, "f", 7), 7);
  EXPECT_EQ(json::Number(*value, "s", 7), 7);
  EXPECT_EQ(json::Number(*value, "missing", 7), 7);
  EXPECT_EQ(json::String(*value, "s"), "x");
  EXPECT_EQ(json::String(*value, "n"), "");
  EXPECT_TRUE(json::Flag(*value, "b"));
  EXPECT_TRUE(json::Flag(*value, "n", true));
  EXPECT_EQ(json::Items(*value, "a").size(), 1u);
  EXPECT_TRUE(json::Items(*value, "s").empty()) << "a string is no list";
  EXPECT_TRUE(json::Items(*value, "o").empty());
  EXPECT_TRUE(json::Member(*value, "missing").is_null());
  // Asking a value that is no object for a member gives null as well, so lookups can be chained
  // without checking each step.
  EXPECT_TRUE(json::Member(json::Value("text"), "s").is_null());
  EXPECT_TRUE(json::Has(*value, "o"));
  EXPECT_FALSE(json::Has(json::Value::array(), "o"));
}

// ToHex writes capitals and FromHex takes either case. An odd number of digits, a letter beyond F
// or a blank is refused with no value at all, which differs from the empty text: that is valid and
// gives zero bytes. Hex4 pads with zeros, so 0x42 becomes 0042.
TEST(HexText, RoundTripAndRefusals) {
  const std::vector<uint8_t> bytes = {0x00, 0xA1, 0x0E, 0xFF};
  EXPECT_EQ(ToHex(bytes), "00A10EFF");
  EXPECT_EQ(FromHex("00a10EfF"), bytes);
  EXPECT_EQ(FromHex(""), std::vector<uint8_t>());
  EXPECT_FALSE(FromHex("ABC"));
  EXPECT_FALSE(FromHex("0G"));
  EXPECT_FALSE(FromHex(" 0"));
  EXPECT_EQ(Hex4(0x3A7C), "3A7C");
  EXPECT_EQ(Hex4(0x0042), "0042");
}

TEST(Sha256, KnownDigests) {
  // The old content shows that the digest replaces the string and is not appended to it. Empty
  // input is no error and has a digest of its own. Unlike ToHex, the result is in lower case.
  std::string hex = "stale";
  EXPECT_EQ(Sha256Hex({}, hex), status::kSuccess);
  EXPECT_EQ(hex, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string abc = "abc";
  EXPECT_EQ(Sha256Hex(std::span(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()), hex), status::kSuccess);
  EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Utf8Text, EncodesEveryLengthAndReplacesWhatIsNoCharacter) {
  std::string out;
  // The first four values need one, two, three and four bytes, and 0x10FFFF is the highest code
  // point there is. 0xD800 is a surrogate and 0x110000 lies beyond the range, so both become EF BF
  // BD.
  for (const uint32_t cp : {0x41u, 0xE9u, 0x8A00u, 0x1F600u, 0x10FFFFu, 0xD800u, 0x110000u}) AppendUtf8(out, cp);
  EXPECT_EQ(out, "A\xc3\xa9\xe8\xa8\x80\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_TRUE(IsValidUtf8(out));
  // Text that is already valid passes through unchanged, including replacements made earlier.
  EXPECT_EQ(ValidUtf8(out), out);
}

struct Utf8Case {
  const char* name;
  std::string text;
  std::string valid;  // with U+FFFD (EF BF BD) for each byte that is no part of a character
};
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8Repair : public ::testing::TestWithParam<Utf8Case> {};

// The count is per byte here: the cut sequence E8 A8 gives two replacements, whereas json::Text
// writes a single one for the same two bytes. The two repairs are therefore not interchangeable.
TEST_P(Utf8Repair, EveryStrayByteBecomesOneReplacement) {
  EXPECT_FALSE(IsValidUtf8(GetParam().text));
  EXPECT_EQ(ValidUtf8(GetParam().text), GetParam().valid);
  EXPECT_TRUE(IsValidUtf8(ValidUtf8(GetParam().text)));
}

// Several cases have the right shape of lead and continuation bytes but a forbidden value: C0 AF
// and E0 80 AF are long spellings of the slash, ED A0 80 is U+D800 and F4 90 80 80 is U+110000.
// The "\x80" literal is split because the following a is a hex digit and would be read as part of
// the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Repair,
    ::testing::Values(Utf8Case{"Latin1", "VALDR\xc9N", "VALDR\xef\xbf\xbdN"},
                      Utf8Case{"CutAtTheEnd", "a\xe8\xa8", "a\xef\xbf\xbd\xef\xbf\xbd"},
                      Utf8Case{"StrayContinuation",
                               "\x80"
                               "a",
                               "\xef\xbf\xbd"
                               "a"},
                      Utf8Case{"Overlong", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
                      Utf8Case{"OverlongThreeBytes", "\xe0\x80\xaf", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
                      Utf8Case{"Surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
                      Utf8Case{"BeyondUnicode", "\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
                      Utf8Case{"NeverALeadByte", "\xff", "\xef\xbf\xbd"}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

TEST(JsonText, AFileLineWithRawBytesStillReads) {
  // What an earlier version wrote for a drive that reported a Latin-1 model name.
  const std::string line = "{\"model\":\"VALDR\xc9N\",\"status\":0}";
  // The strict reader refuses the line and the reader for file lines takes it with the bad byte
  // replaced, so one odd model name does not cost the whole record.
  EXPECT_FALSE(json::Parse(line));
  const std::optional<json::Value> value = json::ParseFileLine(line);
  ASSERT_TRUE(value);
  EXPECT_EQ(json::String(*value, "model"), "VALDR\xef\xbf\xbdN");
  EXPECT_FALSE(json::ParseFileLine("{\"a\":1,\"a\":2}")) << "the other limits still hold";
}

}  // namespace
}  // namespace cobaltix
