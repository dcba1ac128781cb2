#include "device/DriveIdentity.h"

#include "device/CAtaDevice.h"

namespace cobaltix {
namespace {

std::string AtaText(const uint8_t* identify, int offset, int length) {
  char text[kIdentifyModelLength + 1] = {};
  GetAtaString(identify, offset, length, text, length + 1);
  return text;
}

constexpr char kQuote = '"';
constexpr char kEscape = '\\';
constexpr char kSerialName[] = "serial number";
// What AddChange writes before a serial's values.
constexpr char kSerialLabel[] = "serial number ";
constexpr char kExpected[] = ", expected ";
constexpr char kTextHidden[] = "(hidden)";

// The value in quotes, its quotes and escapes escaped: a drive's text can never end its
// quotes early, so that a reader finds where each value ends.
std::string Quoted(const std::string& value) {
  std::string text(1, kQuote);
  for (const char c : value) {
    if (c == kQuote || c == kEscape) text += kEscape;
    text += c;
  }
  return text + kQuote;
}

// Reads a value Quoted wrote at `at`; advances `at` past it. False when there is none.
bool ReadQuoted(const std::string& text, size_t& at, std::string& value) {
  if (at >= text.size() || text[at] != kQuote) return false;
  value.clear();
  for (size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == kEscape) {
      if (++i >= text.size()) return false;
      value += text[i];
    } else if (text[i] == kQuote) {
      at = i + 1;
      return true;
    } else {
      value += text[i];
    }
  }
  return false;
}

void AddChange(std::string& text, const char* what, const std::string& now, const std::string& expected) {
  if (now == expected) return;
  if (!text.empty()) text += ", ";
  text += std::string(what) + " " + Quoted(now) + kExpected + Quoted(expected);
}

}  // namespace

DriveIdentity ReadDriveIdentity(const uint8_t* identify) {
  DriveIdentity id;
  id.model = AtaText(identify, kIdentifyModelOffset, kIdentifyModelLength);
  id.revision = AtaText(identify, kIdentifyRevisionOffset, kIdentifyRevisionLength);
  id.serial = AtaText(identify, kIdentifySerialOffset, kIdentifySerialLength);
  return id;
}

std::string DescribeIdentityChange(const DriveIdentity& now, const DriveIdentity& expected) {
  std::string text;
  AddChange(text, "model", now.model, expected.model);
  AddChange(text, "revision", now.revision, expected.revision);
  AddChange(text, kSerialName, now.serial, expected.serial);
  return text;
}

std::string HideSerialsInDetail(const std::string& detail, const std::function<std::string(const std::string&)>& hash) {
  std::string out;
  size_t at = 0;
  while (at < detail.size()) {
    const size_t label = detail.find(kSerialLabel, at);
    if (label == std::string::npos) {
      out.append(detail, at, std::string::npos);
      break;
    }
    size_t next = label + sizeof(kSerialLabel) - 1;
    out.append(detail, at, next - at);
    std::string now;
    std::string expected;
    if (!ReadQuoted(detail, next, now)) {
      // Whatever this is, it may hold a serial: nothing after the label goes out.
      out += kTextHidden;
      break;
    }
    out += Quoted(hash(now));
    if (detail.compare(next, sizeof(kExpected) - 1, kExpected) == 0) {
      size_t after = next + sizeof(kExpected) - 1;
      if (!ReadQuoted(detail, after, expected)) {
        out += kExpected;
        out += kTextHidden;
        break;
      }
      out += kExpected + Quoted(hash(expected));
      next = after;
    }
    at = next;
  }
  return out;
}

}  // namespace cobaltix
