/*
 * Turns RTF bytes into a document of fonts and formatted paragraphs. Step takes the next byte and
 * sends braces to the group stack, backslashes to Control and text to Byte; Control passes control
 * words to Word and single symbols to Symbol. Each group has a State copied from the group around
 * it, so formatting ends with the group. Text bytes gather in pending_ until Flush decodes them
 * with the current font's code page, so Flush has to run before the state changes, other text is
 * added or a paragraph ends. Input without the RTF signature takes a separate plain-text path.
 */
#include "common/CRtfReader.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

#include "common/Utf8Text.h"

namespace cobaltix {
namespace {

constexpr size_t kMaxDepth = 256;  // deeper groups share the innermost state
constexpr int kMaxSkip = 16;       // a sane bound for \ucN

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that IsHex accepts. `| 0x20` lower-cases a letter: 'B' becomes 'b', and 'b'
// - 'a' + 10 is 11.
int HexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Where a group's bytes go: into paragraphs, into a font name, or nowhere. Groups opened directly
// in a kFontTable group become kFontEntry.
enum class Dest { kText, kFontTable, kFontEntry, kSkip };

// The formatting in force in one group. Popping it restores the values of the group around it.
struct State {
  Dest dest = Dest::kText;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  // 24 half points are 12 points.
  int halfPoints = 24;
  int font = 0;
  int uc = 1;
  RtfParagraph::Align align = RtfParagraph::kLeft;
  int spaceAfter = 0;
};

// Groups whose content is never shown.
bool IsSkippedDestination(std::string_view word) {
  static constexpr std::array<std::string_view, 26> kSkipped = {"colortbl",
                                                                "stylesheet",
                                                                "info",
                                                                "pict",
                                                                "header",
                                                                "headerl",
                                                                "headerr",
                                                                "headerf",
                                                                "footer",
                                                                "footerl",
                                                                "footerr",
                                                                "footerf",
                                                                "footnote",
                                                                "object",
                                                                "fldinst",
                                                                "listtable",
                                                                "listoverridetable",
                                                                "rsidtbl",
                                                                "generator",
                                                                "themedata",
                                                                "colorschememapping",
                                                                "latentstyles",
                                                                "datastore",
                                                                "xmlnstbl",
                                                                "revtbl",
                                                                "filetbl"};
  return std::find(kSkipped.begin(), kSkipped.end(), word) != kSkipped.end();
}

// A control word that stands for a character of the text.
struct TextWord {
  std::string_view word;
  const char* utf8;
};
// \line becomes U+2028 and not a line feed, so it stays inside its paragraph;
// RtfDocument::PlainText turns it into a line feed later.
constexpr TextWord kTextWords[] = {
    {"line", "\u2028"},      {"tab", "\t"},        {"emdash", "\u2014"}, {"endash", "\u2013"},
    {"bullet", "\u2022"},    {"lquote", "\u2018"}, {"rquote", "\u2019"}, {"ldblquote", "\u201C"},
    {"rdblquote", "\u201D"}, {"emspace", " "},     {"enspace", " "},     {"qmspace", " "},
};

// Serves one parse: Run moves doc_ out at the end. The input is held as a view, so its bytes must
// outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view in) : in_(in) {}

  RtfDocument Run() {
    size_t start = 0;
    while (start < in_.size() && (in_[start] == ' ' || in_[start] == '\r' || in_[start] == '\n' || in_[start] == '\t'))
      ++start;
    if (in_.substr(start, 5) != "{\\rtf") return PlainText();
    // The opening brace is left for Step, which pushes the outermost group's state.
    pos_ = start;
    while (pos_ < in_.size() && !done_) Step();
    // Input cut off before its last brace still yields the text read so far, and a last paragraph
    // without \par is kept if it has runs.
    Flush();
    if (!paragraph_.runs.empty()) EndParagraph();
    return std::move(doc_);
  }

 private:
  // Input that is not RTF at all is shown as plain text, one paragraph per line.
  RtfDocument PlainText() {
    // Plain text ends at the first NUL. Bytes that are not valid UTF-8 are read as Windows-1252.
    std::string_view text = in_.substr(0, in_.find('\0'));
    std::string utf8 = IsValidUtf8(text) ? std::string(text) : CRtfReader::DecodeCodePage(text, 1252);
    size_t begin = 0;
    while (begin <= utf8.size()) {
      size_t end = utf8.find('\n', begin);
      if (end == std::string::npos) end = utf8.size();
      std::string line = utf8.substr(begin, end - begin);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      RtfParagraph p;
      if (!line.empty()) p.runs.push_back(RtfRun{std::move(line)});
      // A blank line is kept, but not the empty rest after a final line feed: "a\n\nb\n" gives
      // "a", an empty paragraph and "b".
      if (end < utf8.size() || !p.runs.empty()) doc_.paragraphs.push_back(std::move(p));
      begin = end + 1;
    }
    return std::move(doc_);
  }

  // Outside any group this yields outside_, so callers may read and set formatting without testing
  // the stack.
  State& Cur() { return stack_.empty() ? outside_ : stack_.back(); }

  void Step() {
    const char c = in_[pos_++];
    switch (c) {
      case '{':
        OpenGroup();
        break;
      case '}':
        CloseGroup();
        break;
      case '\\':
        Control();
        break;
      case '\r':
      case '\n':
      case '\0':
        // Raw line ends only wrap the RTF source; paragraphs end with \par.
        break;
      default:
        Byte(static_cast<unsigned char>(c));
        break;
    }
  }

  void OpenGroup() {
    // The bytes gathered so far belong to the outer group and are decoded with its font.
    Flush();
    skip_ = 0;
    if (stack_.size() >= kMaxDepth) {
      // Groups that are too deep are only counted, so that their closing braces are used up before
      // a real state is popped.
      ++overflow_;
      return;
    }
    State next = Cur();
    // Only a group directly in the table starts a new font; one nested in an entry inherits
    // kFontEntry and adds to the same font.
    if (next.dest == Dest::kFontTable) {
      next.dest = Dest::kFontEntry;
      font_ = RtfFont{};
      fontName_.clear();
    }
    stack_.push_back(next);
  }

  void CloseGroup() {
    Flush();
    skip_ = 0;
    if (overflow_ > 0) {
      --overflow_;
      return;
    }
    if (stack_.empty()) return;  // a stray closing brace
    // Catches an entry without a final ';'. After a ';' nothing is pending and CommitFont returns
    // at once.
    if (stack_.back().dest == Dest::kFontEntry) CommitFont();
    stack_.pop_back();
    // The document ends with its outermost group; whatever follows is not part of it.
    if (stack_.empty()) done_ = true;
  }

  void Byte(unsigned char b) {
    State& s = Cur();
    if (s.dest == Dest::kFontEntry || s.dest == Dest::kFontTable) {
      // The ';' ends a font even without a group of its own, as in `{\fonttbl\f0 Arial;\f1
      // Times;}`.
      if (b == ';') {
        CommitFont();
      } else {
        fontName_ += static_cast<char>(b);
      }
      return;
    }
    if (s.dest != Dest::kText || stack_.empty()) return;
    if (skip_ > 0) {
      --skip_;
      return;
    }
    pending_ += static_cast<char>(b);
  }

  void CommitFont() {
    if (!fontPending_ && fontName_.empty()) return;
    const int cp = CRtfReader::CodePageOfCharset(font_.charset);
    // The name stays raw bytes until now because \fcharset, which decides its code page, may come
    // at any point before the name ends.
    std::string name = CRtfReader::DecodeCodePage(fontName_, cp ? cp : doc_.codePage);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    font_.name = std::move(name);
    auto same =
        std::find_if(doc_.fonts.begin(), doc_.fonts.end(), [&](const RtfFont& f) { return f.index == font_.index; });
    // The first font with a given number wins; later ones are ignored.
    if (same == doc_.fonts.end()) doc_.fonts.push_back(font_);
    font_ = RtfFont{};
    fontName_.clear();
    fontPending_ = false;
  }

  void Control() {
    if (pos_ >= in_.size()) return;  // a lone backslash at the end
    const char c = in_[pos_];
    if (!IsLetter(c)) {
      ++pos_;
      Symbol(c);
      return;
    }
    size_t begin = pos_;
    while (pos_ < in_.size() && IsLetter(in_[pos_])) ++pos_;
    // Only the first 32 letters are kept for matching, but pos_ has moved past the whole word, so
    // the rest does not show as text.
    std::string_view word = in_.substr(begin, std::min<size_t>(pos_ - begin, 32));
    bool hasParam = false;
    int64_t value = 0;
    bool negative = false;
    // A '-' is a sign only when a digit follows; otherwise it stays in the input as text.
    if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() && in_[pos_ + 1] >= '0' &&
        in_[pos_ + 1] <= '9') {
      negative = true;
      ++pos_;
    }
    while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') {
      hasParam = true;
      // Growth stops once value reaches INT_MAX, so it stays below INT_MAX * 10 and fits 64 bits.
      // The remaining digits are still consumed.
      if (value < INT_MAX) value = value * 10 + (in_[pos_] - '0');
      ++pos_;
    }
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;  // the delimiter belongs to the word
    value = std::min<int64_t>(value, INT_MAX);
    const int param = static_cast<int>(negative ? -value : value);
    Word(word, hasParam, param);
  }

  void Symbol(char c) {
    switch (c) {
      case '\'': {
        int value = -1;
        if (pos_ + 1 < in_.size() && IsHex(in_[pos_]) && IsHex(in_[pos_ + 1])) {
          value = HexValue(in_[pos_]) * 16 + HexValue(in_[pos_ + 1]);
          pos_ += 2;
        } else if (pos_ < in_.size() && IsHex(in_[pos_])) {
          ++pos_;  // a truncated escape: drop it
        }
        // `\'e9` gives 14 * 16 + 9 = 233. The byte joins pending_ like a plain one, so a
        // double-byte character may be spread over two escapes.
        if (value >= 0) Byte(static_cast<unsigned char>(value));
        break;
      }
      case '\\':
      case '{':
      case '}':
        Byte(static_cast<unsigned char>(c));
        break;
      case '~':
        Text("\u00A0");
        break;
      case '_':
        Text("\u2011");
        break;
      case '*':
        Flush();
        // Groups opened inside this one copy kSkip and stay hidden too.
        Cur().dest = Dest::kSkip;
        break;
      case '\r':
      case '\n':
        // A backslash before a line end means \par. Going through Word keeps it without effect in
        // font tables and skipped groups.
        Word("par", false, 0);
        break;
      default:
        break;  // \- (optional hyphen), \| and unknown symbols show nothing
    }
  }

  // Text produced by a control word, in the current formatting.
  void Text(const char* utf8) {
    if (Cur().dest != Dest::kText || stack_.empty()) return;
    Flush();
    if (skip_ > 0) {
      --skip_;
      return;
    }
    AddRun(utf8);
  }

  // A control word that changes the document or the formatting of what follows.
  using WordAction = void (*)(Parser& parser, State& state, bool hasParam, int param);
  struct StateWord {
    std::string_view word;
    WordAction apply;
  };
  // \b, \i and \ul switch on without a parameter or with one other than 0.
  static bool SwitchedOn(bool hasParam, int param) { return !hasParam || param != 0; }
  // The action of a state word; null for a word this reader ignores.
  static WordAction StateWordAction(std::string_view w) {
    static constexpr StateWord kStateWords[] = {
        {"ansicpg",
         [](Parser& p, State&, bool hasParam, int param) {
           // Used for text whose font is unknown or has a charset without a code page of its own.
           if (hasParam && param > 0) p.doc_.codePage = param;
         }},
        {"deff",
         [](Parser& p, State& s, bool, int param) {
           p.doc_.defaultFont = param;
           // The current state takes the default font too, so text before any \f is decoded with
           // it.
           s.font = param;
         }},
        {"uc", [](Parser&, State& s, bool, int param) { s.uc = std::clamp(param, 0, kMaxSkip); }},
        {"par", [](Parser& p, State&, bool, int) { p.EndParagraph(); }},
        {"b", [](Parser&, State& s, bool hasParam, int param) { s.bold = SwitchedOn(hasParam, param); }},
        {"i", [](Parser&, State& s, bool hasParam, int param) { s.italic = SwitchedOn(hasParam, param); }},
        {"ul", [](Parser&, State& s, bool hasParam, int param) { s.underline = SwitchedOn(hasParam, param); }},
        {"ulnone", [](Parser&, State& s, bool, int) { s.underline = false; }},
        {"fs",
         [](Parser&, State& s, bool hasParam, int param) {
           if (hasParam && param > 0) s.halfPoints = param;
         }},
        {"f", [](Parser&, State& s, bool, int param) { s.font = param; }},
        {"pard",
         [](Parser&, State& s, bool, int) {
           // Resets paragraph settings only; bold, size and font stay as they are.
           s.align = RtfParagraph::kLeft;
           s.spaceAfter = 0;
         }},
        {"ql", [](Parser&, State& s, bool, int) { s.align = RtfParagraph::kLeft; }},
        {"qc", [](Parser&, State& s, bool, int) { s.align = RtfParagraph::kCenter; }},
        {"qr", [](Parser&, State& s, bool, int) { s.align = RtfParagraph::kRight; }},
        {"qj", [](Parser&, State& s, bool, int) { s.align = RtfParagraph::kJustify; }},
        {"sa", [](Parser&, State& s, bool, int param) { s.spaceAfter = std::clamp(param, 0, 1440); }},
        {"plain",
         [](Parser& p, State& s, bool, int) {
           // The counterpart of \pard: character formatting returns to its defaults, with the font
           // from \deff, while alignment and spacing stay.
           s.bold = s.italic = s.underline = false;
           s.halfPoints = 24;
           s.font = p.doc_.defaultFont;
         }},
    };
    for (const StateWord& change : kStateWords) {
      if (change.word == w) return change.apply;
    }
    return nullptr;
  }

  void Word(std::string_view w, bool hasParam, int param) {
    State& s = Cur();
    if (s.dest == Dest::kFontTable || s.dest == Dest::kFontEntry) {
      FontTableWord(w, param);
      return;
    }
    if (w == "fonttbl") {
      Flush();
      s.dest = Dest::kFontTable;
      return;
    }
    if (IsSkippedDestination(w)) {
      Flush();
      s.dest = Dest::kSkip;
      return;
    }
    if (s.dest == Dest::kSkip) return;
    if (w == "u") {
      Unicode(s, hasParam, param);
      return;
    }
    // Any other word ends the bytes before it and the fallback characters of a \u.
    Flush();
    skip_ = 0;
    for (const TextWord& text : kTextWords) {
      if (text.word == w) {
        AddRun(text.utf8);
        return;
      }
    }
    // Earlier bytes are already flushed, so the change holds only for what follows. Actions do not
    // push or pop groups, which keeps `s` valid.
    if (WordAction apply = StateWordAction(w)) apply(*this, s, hasParam, param);
  }

  // Inside the font table only the entry's number and charset count.
  void FontTableWord(std::string_view w, int param) {
    if (w == "f") {
      font_.index = param;
      // Lets an entry that has a number but no name be committed too.
      fontPending_ = true;
    } else if (w == "fcharset") {
      font_.charset = param;
    }
  }

  // \uN: a UTF-16 unit (negative numbers wrap), paired with a high surrogate before it; the
  // next \ucN characters are its fallback for readers without Unicode and are skipped.
  void Unicode(const State& s, bool hasParam, int param) {
    Flush();
    if (!hasParam) return;
    uint32_t cp = static_cast<uint16_t>(static_cast<int16_t>(param));
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // Nothing is shown until the low half arrives.
      highSurrogate_ = cp;
    } else {
      std::string out;
      // 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      if (cp >= 0xDC00 && cp <= 0xDFFF && highSurrogate_)
        cp = 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (cp - 0xDC00);
      highSurrogate_ = 0;
      if (cp != 0) AppendUtf8(out, cp);
      AddRun(out);
    }
    // Set after a high surrogate as well, since each half brings its own fallback.
    skip_ = s.uc;
  }

  int CodePageOfCurrentFont() {
    if (const RtfFont* f = doc_.FindFont(Cur().font)) {
      // A charset that maps to 0 falls through to the document's code page.
      if (int cp = CRtfReader::CodePageOfCharset(f->charset)) return cp;
    }
    return doc_.codePage;
  }

  void Flush() {
    if (pending_.empty()) return;
    std::string text = CRtfReader::DecodeCodePage(pending_, CodePageOfCurrentFont());
    pending_.clear();
    AddRun(text);
  }

  void AddRun(const std::string& text) {
    if (text.empty()) return;
    const State& s = Cur();
    if (!paragraph_.runs.empty()) {
      RtfRun& last = paragraph_.runs.back();
      if (last.bold == s.bold && last.italic == s.italic && last.underline == s.underline &&
          last.halfPoints == s.halfPoints && last.font == s.font) {
        last.text += text;
        return;
      }
    }
    paragraph_.runs.push_back(RtfRun{text, s.bold, s.italic, s.underline, s.halfPoints, s.font});
  }

  // Alignment and spacing are read when the paragraph ends, so a \qc anywhere before the \par
  // applies to all of it. A paragraph without runs is kept as a blank line; callers flush first.
  void EndParagraph() {
    paragraph_.align = Cur().align;
    paragraph_.spaceAfterTwips = Cur().spaceAfter;
    doc_.paragraphs.push_back(std::move(paragraph_));
    paragraph_ = RtfParagraph{};
  }

  std::string_view in_;
  size_t pos_ = 0;
  bool done_ = false;
  std::vector<State> stack_;
  State outside_;
  // Open groups beyond kMaxDepth, which have no State of their own.
  size_t overflow_ = 0;
  int skip_ = 0;
  uint32_t highSurrogate_ = 0;
  // Raw text bytes not yet decoded.
  std::string pending_;
  RtfFont font_;
  std::string fontName_;
  bool fontPending_ = false;
  RtfParagraph paragraph_;
  RtfDocument doc_;
};

}  // namespace

std::string RtfParagraph::Text() const {
  std::string out;
  for (const RtfRun& r : runs) out += r.text;
  return out;
}

// The pointer leads into `fonts` and is valid only until that vector changes.
const RtfFont* RtfDocument::FindFont(int index) const {
  for (const RtfFont& f : fonts)
    if (f.index == index) return &f;
  return nullptr;
}

std::string RtfDocument::PlainText() const {
  std::string out;
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    if (i) out += '\n';
    out += paragraphs[i].Text();
  }
  // A line break inside a paragraph reads as a line feed in plain text.
  for (size_t at = out.find("\u2028"); at != std::string::npos; at = out.find("\u2028", at + 1))
    out.replace(at, 3, "\n");
  return out;
}

RtfDocument CRtfReader::Parse(std::string_view bytes) { return Parser(bytes).Run(); }

RtfDocument CRtfReader::StreamIn(const ReadFunction& read, uint32_t chunkSize) {
  std::string bytes;
  // At least one byte, since a callback given no room could deliver nothing and the loop would
  // take that for the end.
  std::vector<uint8_t> chunk(std::max<uint32_t>(chunkSize, 1));
  for (;;) {
    const uint32_t n = read(chunk.data(), static_cast<uint32_t>(chunk.size()));
    if (n == 0) break;
    // Bounded by the buffer in case the callback reports more than it was offered.
    bytes.append(reinterpret_cast<const char*>(chunk.data()), std::min<size_t>(n, chunk.size()));
  }
  return Parse(bytes);
}

int CRtfReader::CodePageOfCharset(int charset) {
  switch (charset) {
    case 0:
      return 1252;
    case 128:
      return 932;
    case 129:
      return 949;
    case 134:
      return 936;
    case 136:
      return 950;
    case 161:
      return 1253;
    case 162:
      return 1254;
    case 177:
      return 1255;
    case 178:
      return 1256;
    case 186:
      return 1257;
    case 204:
      return 1251;
    case 238:
      return 1250;
    default:
      return 0;  // DEFAULT_CHARSET, symbol and unknown charsets: the document's code page
  }
}

std::string CRtfReader::DecodeCodePage(std::string_view bytes, int codePage) {
  std::string out;
  // 65001 is the Windows number for UTF-8. Valid text passes unchanged; anything else is read as
  // Windows-1252.
  if (codePage == 65001) {
    if (IsValidUtf8(bytes)) return std::string(bytes);
    codePage = 1252;
  }
  const std::string name = "CP" + std::to_string(codePage);
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // A code page this system cannot convert: keep ASCII, mark the rest.
    for (char c : bytes) {
      if (static_cast<unsigned char>(c) < 0x80) {
        out += c;
      } else {
        AppendUtf8(out, kReplacementCharacter);
      }
    }
    return out;
  }
  // iconv wants a pointer to non-const input, hence the copy.
  std::vector<char> input(bytes.begin(), bytes.end());
  char* in = input.data();
  size_t inLeft = input.size();
  std::array<char, 1024> buffer{};
  while (inLeft > 0) {
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    // Appended before the result is examined, because iconv may have converted a good part before
    // it stopped.
    out.append(buffer.data(), buffer.size() - outLeft);
    if (rc != static_cast<size_t>(-1)) break;
    // The buffer was full. in and inLeft already stand after the converted part, so the next round
    // goes on from there.
    if (errno == E2BIG) continue;
    // An invalid or incomplete sequence: mark one byte and go on after it.
    AppendUtf8(out, kReplacementCharacter);
    ++in;
    --inLeft;
    // Returns the converter to its initial state, so that the bad byte does not affect the bytes
    // after it.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return out;
}

}  // namespace cobaltix
