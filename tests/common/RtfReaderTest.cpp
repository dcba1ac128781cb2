/*
 * Checks how CRtfReader::Parse turns RTF, well formed or broken, into a document of paragraphs and
 * formatted runs. A table of short inputs compares the plain text alone, covering code pages,
 * Unicode escapes and malformed input. Separate tests then look into the runs and paragraphs to
 * see how formatting starts, carries on and is reset. The last two stress the parser with very
 * deep nesting and with random token sequences. Each test parses its own input, so they share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/CRtfReader.h"
#include "common/Utf8Text.h"

namespace cobaltix {
namespace {

// The input is a std::string because one case holds a NUL byte, which a C string could not carry.
// The expected text has none, so a plain pointer is enough there.
struct RtfCase {
  const char* name;
  std::string rtf;
  const char* text;
};

// gtest finds this through the argument's namespace, so it has to stay beside RtfCase.
void PrintTo(const RtfCase& c, std::ostream* os) { *os << c.name; }

class RtfText : public testing::TestWithParam<RtfCase> {};

TEST_P(RtfText, ReadsBestEffort) { EXPECT_EQ(CRtfReader::Parse(GetParam().rtf).PlainText(), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Cases, RtfText,
    testing::Values(
        RtfCase{"plain", "{\\rtf1 Hello}", "Hello"},
        RtfCase{"paragraphs", "{\\rtf1 one\\par two\\par\r\nthree\\par\r\n four}", "one\ntwo\nthree\n four"},
        RtfCase{"rawLineBreaksIgnored", "{\\rtf1 a\r\nb}", "ab"},
        RtfCase{"escapedSymbols", "{\\rtf1 \\{x\\}\\\\}", "{x}\\"},
        RtfCase{"cp1252ByDocument", "{\\rtf1\\ansi\\ansicpg1252 caf\\'e9}", "café"},
        RtfCase{"cp932ByDocument", "{\\rtf1\\ansi\\ansicpg932 \\'82\\'a0\\'83\\'5c}", "あソ"},
        RtfCase{"fontCharsetBeatsDocument", "{\\rtf1\\ansi\\ansicpg932{\\fonttbl{\\f0\\fcharset0 A;}}\\f0 \\'e9}", "é"},
        RtfCase{"cp936ByFont", "{\\rtf1\\ansi{\\fonttbl{\\f1\\fcharset134 SimSun;}}\\f1 \\'c4\\'e3\\'ba\\'c3}", "你好"},
        RtfCase{"unicodeSkipsFallback", "{\\rtf1\\uc1\\u8364?\\u169\\'a9 x}", "€© x"},
        RtfCase{"unicodeTwoByteFallback", "{\\rtf1\\ansicpg932\\uc2\\u12354\\'82\\'a0!}", "あ!"},
        RtfCase{"negativeUnicode", "{\\rtf1\\u-3913?}", "\uF0B7"},
        RtfCase{"surrogatePair", "{\\rtf1\\u-10179?\\u-8704?}", "\U0001F600"},
        RtfCase{"skippedDestinations",
                "{\\rtf1{\\*\\unknown hidden}{\\colortbl;\\red0\\green0\\blue0;}{\\info{\\title T}}shown}", "shown"},
        RtfCase{"namedCharacters", "{\\rtf1 \\ldblquote a\\rdblquote\\tab\\emdash}", "“a”\t—"},
        RtfCase{"lineBreak", "{\\rtf1 a\\line b}", "a\nb"},
        RtfCase{"moreNamedCharacters", "{\\rtf1 \\bullet\\endash\\lquote\\rquote\\emspace\\enspace\\qmspace x}",
                "\u2022\u2013\u2018\u2019   x"},
        // Malformed input: never a crash, keep what can be read.
        RtfCase{"missingCloseBrace", "{\\rtf1 Hello", "Hello"}, RtfCase{"extraCloseBraces", "{\\rtf1 A}}} B", "A"},
        RtfCase{"unbalancedInner", "{\\rtf1 {a{b}c", "abc"}, RtfCase{"truncatedHexEscape", "{\\rtf1 ab\\'4", "ab"},
        RtfCase{"truncatedHexEscapeAtEnd", "{\\rtf1 ab\\'", "ab"}, RtfCase{"badHexEscape", "{\\rtf1 \\'zz}", "zz"},
        RtfCase{"loneBackslash", "{\\rtf1 ab\\", "ab"}, RtfCase{"unicodeWithoutNumber", "{\\rtf1 a\\u b}", "ab"},
        RtfCase{"hugeNumbers", "{\\rtf1\\uc99999999999\\fs-99999999999\\u99999999999 x}", "\uFFFF"},
        RtfCase{"truncatedDoubleByte", "{\\rtf1\\ansicpg932 \\'82}", "\uFFFD"},
        RtfCase{"truncatedFontTable", "{\\rtf1{\\fonttbl{\\f0\\fcharset128 MS", ""},
        RtfCase{"unknownCodePage", "{\\rtf1\\ansicpg12345 a\\'e9}", "a\uFFFD"},
        RtfCase{"notRtfAtAll", "hello\r\nworld", "hello\nworld"},
        RtfCase{"nulBytesIgnored", std::string("{\\rtf1 a\0b}", 11), "ab"}),
    [](const testing::TestParamInfo<RtfCase>& info) { return info.param.name; });

TEST(RtfReader, KeepsCharacterFormattingPerRun) {
  // Every change of formatting starts a new run, so the first paragraph splits into a, b, c, d, e,
  // f and g. The \par puts h into a second paragraph, which counts although no \par closes it.
  const RtfDocument doc = CRtfReader::Parse("{\\rtf1 a\\b b\\b0 c{\\i d}e\\fs40 f\\plain g\\par h}");
  // The sizes are asserted, not just expected, because the indexing below would run past the end
  // if they were smaller.
  ASSERT_EQ(doc.paragraphs.size(), 2u);
  const auto& runs = doc.paragraphs[0].runs;
  ASSERT_EQ(runs.size(), 7u);
  EXPECT_EQ(runs[0].text, "a");
  EXPECT_EQ(runs[1].text, "b");
  EXPECT_TRUE(runs[1].bold);
  EXPECT_EQ(runs[2].text, "c");
  EXPECT_FALSE(runs[2].bold);
  EXPECT_EQ(runs[3].text, "d");
  EXPECT_TRUE(runs[3].italic);
  EXPECT_EQ(runs[4].text, "e");
  EXPECT_FALSE(runs[4].italic) << "the group's italic ends with the group";
  // No \fs has been seen yet, so this is the default of 24 half-points, or 12 points.
  EXPECT_EQ(runs[4].halfPoints, 24);
  EXPECT_EQ(runs[5].text, "f");
  EXPECT_EQ(runs[5].halfPoints, 40);
  EXPECT_EQ(runs[6].text, "g");
  // \plain takes the size from 40 back to the default.
  EXPECT_EQ(runs[6].halfPoints, 24);
  EXPECT_EQ(doc.paragraphs[1].Text(), "h");
}

TEST(RtfReader, ParagraphFormattingFollowsTheState) {
  // Paragraph settings last until they are changed or \pard resets them. Four \par words separate
  // five paragraphs, and the last one is closed by the end of the input.
  const RtfDocument doc =
      CRtfReader::Parse("{\\rtf1\\qc\\sa120 a\\par\\qr b\\par\\qj\\sa99999 c\\par\\pard d\\par\\ul e\\ulnone f}");
  ASSERT_EQ(doc.paragraphs.size(), 5u);
  EXPECT_EQ(doc.paragraphs[0].align, RtfParagraph::kCenter);
  EXPECT_EQ(doc.paragraphs[0].spaceAfterTwips, 120);
  EXPECT_EQ(doc.paragraphs[1].align, RtfParagraph::kRight);
  EXPECT_EQ(doc.paragraphs[2].align, RtfParagraph::kJustify);
  // A twip is 1/1440 of an inch, so 99999 is cut to 1440.
  EXPECT_EQ(doc.paragraphs[2].spaceAfterTwips, 1440) << "space after is capped at an inch";
  EXPECT_EQ(doc.paragraphs[3].align, RtfParagraph::kLeft);
  // \pard drops both the justification and the 1440 twips left over from paragraph c.
  EXPECT_EQ(doc.paragraphs[3].spaceAfterTwips, 0);
  ASSERT_EQ(doc.paragraphs[4].runs.size(), 2u);
  EXPECT_TRUE(doc.paragraphs[4].runs[0].underline);
  EXPECT_FALSE(doc.paragraphs[4].runs[1].underline);
}

// A parser that called itself once per group would need 100000 nested calls here. The text after
// the groups shows that the reader also finds its way back out of them. The outermost group is
// left open, which the reader tolerates.
TEST(RtfReader, DeepNestingDoesNotExhaustTheStack) {
  std::string rtf = "{\\rtf1 ";
  rtf += std::string(100000, '{') + "deep" + std::string(100000, '}') + " after";
  EXPECT_EQ(CRtfReader::Parse(rtf).PlainText(), "deep after");
}

// Token soup from a fixed seed: every mix of groups, escapes and control words reads without a
// crash and yields valid UTF-8.
TEST(RtfReader, RandomTokenSoupReadsSafely) {
  // Many tokens are fragments that change meaning with what follows: a lone backslash before "{"
  // becomes an escaped brace, and \' before "a" becomes a cut-off hex escape. The raw bytes E9 and
  // 82 are not valid UTF-8 by themselves, so copying them straight to the output would fail the
  // check below.
  static const char* const kTokens[] = {"{",
                                        "}",
                                        "\\",
                                        "\\'",
                                        "\\'8",
                                        "\\'82",
                                        "\\'a0",
                                        "\\u",
                                        "\\u-",
                                        "\\u12354",
                                        "\\u-10179",
                                        "\\uc2",
                                        "\\uc0",
                                        "\\par",
                                        "\\b",
                                        "\\b0",
                                        "\\fs",
                                        "\\fs99999999999",
                                        "\\f1",
                                        "\\fonttbl",
                                        "\\fcharset128",
                                        "\\*",
                                        "\\ansicpg932",
                                        "\\ansicpg936",
                                        "\\ansicpg0",
                                        ";",
                                        " ",
                                        "a",
                                        "\r\n",
                                        "\xE9",
                                        "\x82",
                                        "\\colortbl",
                                        "\\line",
                                        "\\~",
                                        "\\{",
                                        "\\}"};
  // The fixed seed repeats the same inputs on each run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 random(12345);
  // Both bounds are inclusive, hence the minus one.
  std::uniform_int_distribution<size_t> pick(0, std::size(kTokens) - 1);
  std::uniform_int_distribution<int> length(0, 200);
  for (int round = 0; round < 2000; ++round) {
    std::string rtf = "{\\rtf1";
    // The length is drawn once, before the loop; each pass then draws one token. A length of 0
    // leaves just the opening header.
    for (int n = length(random); n > 0; --n) rtf += kTokens[pick(random)];
    const std::string text = CRtfReader::Parse(rtf).PlainText();
    // The input goes into the message because the round number alone would not show which tokens
    // caused the failure.
    EXPECT_TRUE(IsValidUtf8(text)) << "valid UTF-8 for " << rtf;
  }
}

}  // namespace
}  // namespace cobaltix
