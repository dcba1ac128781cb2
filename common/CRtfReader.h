#pragma once
// A small reader for the Rich Text Format the licence documents use: groups, the font table,
// paragraphs, bold / italic / underline / size, \'hh bytes decoded through the code page of
// the current font (or of the document), \uN characters. A text format, not a widget: it
// has no Qt and sits with the engine's base, so anything that reads licence text may use it.
// Malformed input never fails: the reader keeps what it could make of it.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cobaltix {

struct RtfFont {
  int index = 0;
  std::string name;  // UTF-8, without the closing ';'
  int charset = -1;  // \fcharsetN; -1 when the entry gives none
};

struct RtfRun {
  std::string text;  // UTF-8
  bool bold = false;
  bool italic = false;
  bool underline = false;
  int halfPoints = 24;  // \fsN
  int font = 0;         // \fN
};

struct RtfParagraph {
  enum Align { kLeft, kCenter, kRight, kJustify };
  std::vector<RtfRun> runs;
  Align align = kLeft;      // \ql \qc \qr \qj
  int spaceAfterTwips = 0;  // \saN
  std::string Text() const;
};

struct RtfDocument {
  int codePage = 1252;  // \ansicpgN
  int defaultFont = 0;  // \deffN
  std::vector<RtfFont> fonts;
  std::vector<RtfParagraph> paragraphs;

  const RtfFont* FindFont(int index) const;
  // The paragraphs' text joined by line feeds.
  std::string PlainText() const;
};

class CRtfReader {
 public:
  // Hands out up to `count` bytes into the buffer and returns how many it gave; 0 ends the stream.
  using ReadFunction = std::function<uint32_t(uint8_t* buffer, uint32_t count)>;

  static RtfDocument Parse(std::string_view bytes);
  // Pulls the document through `read` in chunks of `chunkSize` bytes until it returns 0, then parses it.
  static RtfDocument StreamIn(const ReadFunction& read, uint32_t chunkSize = 4096);

  // The Windows code page a font charset stands for (0 -> 1252, 128 -> 932, 134 -> 936, ...);
  // 0 for the charsets that defer to the document's code page.
  static int CodePageOfCharset(int charset);
  // Decodes bytes of a Windows code page to UTF-8; bytes that do not decode become U+FFFD.
  static std::string DecodeCodePage(std::string_view bytes, int codePage);
};

}  // namespace cobaltix
