/*
 * Checks the RTF reader and the chunked licence stream against the eight licence documents
 * compiled in as Qt resources. The bytes of a document are fetched by id, parsed whole, and
 * compared with a table row holding its title, a telling phrase and its font. The same bytes are
 * attached to a CLicenceStream and must come back unchanged whatever the chunk size, and feeding
 * that stream to CRtfReader::StreamIn must give the same text as Parse. Shortened documents are
 * parsed too. The stream is given a raw pointer, so each test keeps the byte array alive while it
 * reads.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QResource>
#include <string>

#include "common/CRtfReader.h"
#include "tests/support/CaseName.h"
#include "ui/dialogs/CLicenceStream.h"

namespace cobaltix {
namespace {

// uncompressedData() inflates a resource that was stored compressed, so callers see the document's
// real bytes. An unknown id gives an empty array, which the tests check before they use the bytes.
QByteArray LicenceBytes(int id) {
  QResource resource(QStringLiteral(":/rcdata/%1.rtf").arg(id));
  if (!resource.isValid()) return {};
  return resource.uncompressedData();
}

bool Contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

struct LicenceCase {
  int id;
  const char* title;   // the first paragraph
  const char* phrase;  // a phrase with characters that only decode through the right code page
  const char* face;    // font table entry 0
  int charset;
};

void PrintTo(const LicenceCase& c, std::ostream* os) { *os << "licence " << c.id; }

class Licence : public testing::TestWithParam<LicenceCase> {};

TEST_P(Licence, IsAnAnsiRtfDocumentEndingWithCrLfAndNul) {
  const QByteArray bytes = LicenceBytes(GetParam().id);
  ASSERT_GT(bytes.size(), 1000);
  EXPECT_TRUE(bytes.startsWith("{\\rtf1\\ansi\\ansicpg932\\deff0\\deflang1033\\deflangfe1041"));
  // The length 4 is needed: without it the literal would end at its NUL and the terminator would
  // go unchecked. With the count below, that last byte is the only NUL in the document.
  EXPECT_TRUE(bytes.endsWith(QByteArray("}\r\n\0", 4)));
  EXPECT_EQ(bytes.count('\0'), 1);
  // Where char is signed, a byte of 0x80 or more is negative and would pass the comparison without
  // the cast.
  for (char c : bytes) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << "ANSI RTF carries only 7-bit bytes";
}

TEST_P(Licence, ReadsWithItsCodePage) {
  const LicenceCase& c = GetParam();
  const QByteArray bytes = LicenceBytes(c.id);
  const RtfDocument doc = CRtfReader::Parse(std::string_view(bytes.constData(), bytes.size()));
  ASSERT_FALSE(doc.paragraphs.empty());
  // The header names code page 932 in every document, including 9206, whose font has charset 134.
  EXPECT_EQ(doc.codePage, 932);
  ASSERT_EQ(doc.fonts.size(), 1u);
  EXPECT_EQ(doc.fonts[0].name, c.face);
  EXPECT_EQ(doc.fonts[0].charset, c.charset);

  EXPECT_EQ(doc.paragraphs[0].Text(), c.title);
  EXPECT_EQ(doc.paragraphs[0].align, RtfParagraph::kCenter);
  ASSERT_FALSE(doc.paragraphs[0].runs.empty());
  EXPECT_TRUE(doc.paragraphs[0].runs[0].bold);
  // RTF gives font sizes in half points, so 28 is 14 pt.
  EXPECT_EQ(doc.paragraphs[0].runs[0].halfPoints, 28);

  const std::string text = doc.PlainText();
  EXPECT_TRUE(Contains(text, c.phrase)) << text.substr(0, 400);
  EXPECT_TRUE(Contains(text, "Valdren"));
  EXPECT_TRUE(Contains(text, "\u00A9 2026 Valdren Storage R&D")) << "\\u169 with its fallback skipped";
  EXPECT_FALSE(Contains(text, "\uFFFD")) << "every byte decodes";
  EXPECT_FALSE(Contains(text, "\\")) << "no control word leaks into the text";
  // Title, eight numbered sections with their paragraphs, and the copyright line.
  EXPECT_EQ(doc.paragraphs.size(), 19u);
  // The leading newline makes the number open a paragraph, so a "3. " inside a sentence does not
  // count.
  for (int section = 1; section <= 8; ++section)
    EXPECT_TRUE(Contains(text, "\n" + std::to_string(section) + ". ")) << "section " << section;
}

INSTANTIATE_TEST_SUITE_P(
    All, Licence,
    testing::Values(
        LicenceCase{9200, "Cobaltix End User License Agreement", "fitness for a particular purpose", "Segoe UI", 0},
        LicenceCase{9201, "Contrat de licence utilisateur final de Cobaltix", "« Logiciel »", "Segoe UI", 0},
        LicenceCase{9202, "Endbenutzer-Lizenzvertrag für Cobaltix", "„Software“", "Segoe UI", 0},
        LicenceCase{9203, "Contratto di licenza con l’utente finale di Cobaltix", "così com’è", "Segoe UI", 0},
        LicenceCase{9204, "Contrato de licencia de usuario final de Cobaltix", "Concesión de licencia", "Segoe UI", 0},
        LicenceCase{9205, "Contrato de licença de utilizador final do Cobaltix", "Concessão de licença", "Segoe UI", 0},
        LicenceCase{9206, "Cobaltix 最终用户许可协议", "本软件按“现状”提供", "SimSun", 134},
        LicenceCase{9207, "Cobaltix 使用許諾契約書", "本ソフトウェアは「現状のまま」提供され", "Meiryo UI", 128}),
    test::ReadableCaseName{});

// The ids just outside 9200 to 9207, one on each side.
TEST(Licence, NoResourceBeyondTheEight) {
  EXPECT_TRUE(LicenceBytes(9208).isEmpty());
  EXPECT_TRUE(LicenceBytes(9199).isEmpty());
}

// Chunked hand-out: the stream gives exactly the resource's bytes, never more than asked, and
// 0 once everything was handed out, whatever the chunk size.
class LicenceStreamChunks : public testing::TestWithParam<uint32_t> {};

TEST_P(LicenceStreamChunks, HandsOutExactlyTheResource) {
  const QByteArray bytes = LicenceBytes(9207);
  ASSERT_FALSE(bytes.isEmpty());
  const uint32_t total = static_cast<uint32_t>(bytes.size());
  // The parameter 0 stands for the whole document, whose size is known only at run time.
  const uint32_t chunk = GetParam() == 0 ? total : GetParam();
  CLicenceStream stream;
  stream.Attach(reinterpret_cast<const uint8_t*>(bytes.constData()), total);
  // The 8 spare bytes keep their 0xEE filling unless Read writes beyond the chunk it was asked
  // for.
  std::vector<uint8_t> buffer(chunk + 8, 0xEE);
  QByteArray collected;
  uint32_t calls = 0;
  for (;;) {
    // Taken before the read, because Read moves the position.
    const uint32_t left = total - stream.Position();
    const uint32_t n = stream.Read(buffer.data(), chunk);
    ASSERT_EQ(n, std::min(chunk, left));
    EXPECT_EQ(buffer[chunk], 0xEE) << "nothing written past the request";
    if (n == 0) break;
    collected.append(reinterpret_cast<const char*>(buffer.data()), n);
    // Ends the test if the stream never returns 0. With chunks of one byte there is a call for
    // each byte, so the document has to stay below 100000 bytes.
    ASSERT_LT(++calls, 100000u);
  }
  EXPECT_EQ(collected, bytes);
  // Division rounded up: 1000 bytes in chunks of 512 would take (1000 + 511) / 512 = 2 calls. The
  // last call, which returns 0, is not counted.
  EXPECT_EQ(calls, (total + chunk - 1) / chunk);
  EXPECT_EQ(stream.Read(buffer.data(), chunk), 0u) << "the end stays the end";
  EXPECT_EQ(stream.Position(), total);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LicenceStreamChunks, testing::Values(1u, 7u, 512u, 4096u, 0u /* whole */, 1u << 20));

TEST(LicenceStreamChunks, StreamedDocumentEqualsTheParsedOne) {
  const QByteArray bytes = LicenceBytes(9206);
  // Chunks of 1 and 3 bytes split control words and escaped characters between reads, so the
  // reader must carry its state from one chunk to the next.
  for (uint32_t chunk : {1u, 3u, 4096u}) {
    CLicenceStream stream;
    stream.Attach(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<uint32_t>(bytes.size()));
    const RtfDocument streamed =
        CRtfReader::StreamIn([&](uint8_t* buf, uint32_t count) { return stream.Read(buf, count); }, chunk);
    EXPECT_EQ(streamed.PlainText(), CRtfReader::Parse(std::string_view(bytes.constData(), bytes.size())).PlainText());
  }
}

// A stream with nothing attached reads as ended. Attaching null with a length of 100 must give a
// total of 0, so the claimed length does not count.
TEST(LicenceStreamChunks, EmptyStreamGivesNothing) {
  CLicenceStream stream;
  uint8_t buffer[4] = {};
  EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0u);
  stream.Attach(nullptr, 100);
  EXPECT_EQ(stream.Total(), 0u);
  EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0u);
}

// Every prefix of a real document reads without a crash and never invents text.
TEST(RtfReader, EveryTruncationOfALicenceReads) {
  const QByteArray bytes = LicenceBytes(9207);
  const std::string full = CRtfReader::Parse(std::string_view(bytes.constData(), bytes.size())).PlainText();
  // Lengths 0, 37, 74 and so on are tried, so the cuts fall in text, control words and escapes
  // alike.
  for (int length = 0; length < bytes.size(); length += 37) {
    const std::string text = CRtfReader::Parse(std::string_view(bytes.constData(), length)).PlainText();
    // Sizes are in bytes, and the slack of 3 leaves room for one character of three UTF-8 bytes at
    // the cut.
    EXPECT_LE(text.size(), full.size() + 3) << length;
  }
}

}  // namespace
}  // namespace cobaltix
