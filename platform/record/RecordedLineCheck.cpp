/*
 * Judges the parsed JSON of a recording and answers with an empty string or the text of the first
 * fault. CheckHeader takes the first line and CheckLine the later ones, where "t" picks the rule.
 * A rule is a chain of Fields calls; lists and inner objects go through Nested and EachItem to
 * rules of their own, and the fault text gains a prefix at each level on its way out. Nothing is
 * kept between calls, so the order of lines is not judged here.
 */
#include "platform/record/RecordedLineCheck.h"

#include <climits>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <vector>

#include "common/HexText.h"
#include "platform/IDeviceIo.h"
#include "platform/record/RecordFormat.h"

namespace cobaltix::record {

namespace {

constexpr int64_t kU8 = UINT8_MAX;
constexpr int64_t kU16 = UINT16_MAX;
constexpr int64_t kU32 = UINT32_MAX;
constexpr int64_t kI64 = INT64_MAX;
constexpr size_t kMaxCdbBytes = 16;
constexpr size_t kSha256Bytes = 32;

// Checks one object's fields; the first fault found is kept.
class Fields {
 public:
  // The value is held by reference and must outlive this object; the rules here build a Fields,
  // chain on it and drop it within one return statement.
  explicit Fields(const json::Value& value, std::string where = {}) : m_value(value), m_where(std::move(where)) {}

  Fields& Text(const char* key, bool required = false) {
    return Check(key, required, [](const json::Value& v) { return v.is_string() ? "" : std::string("is no text"); });
  }
  Fields& Flag(const char* key, bool nullable = false) {
    // A null that gets this far passes only when nullable, which is not the same as a field that
    // is absent.
    return Check(key, false, [nullable](const json::Value& v) {
      return v.is_boolean() || (nullable && v.is_null()) ? "" : std::string("is not true or false");
    });
  }
  Fields& Number(const char* key, int64_t min, int64_t max, bool nullable = false) {
    return Check(key, false, [=](const json::Value& v) {
      if (nullable && v.is_null()) return std::string();
      return InRange(v, min, max);
    });
  }
  // Upper- or lower-case hex digits, two a byte, at most maxBytes (exactly when exact).
  Fields& Hex(const char* key, size_t maxBytes, bool required = false, bool exact = false) {
    // The limit counts bytes, not digits. A 17-byte cdb against 16 gives "holds 17 bytes, not at
    // most 16"; a 31-byte sha256, which is exact, gives "holds 31 bytes, not 32".
    return Check(key, required, [=](const json::Value& v) {
      if (!v.is_string()) return std::string("is no text");
      const std::optional<std::vector<uint8_t>> bytes = FromHex(v.get_ref<const std::string&>());
      if (!bytes) return std::string("is not hex");
      if (bytes->size() > maxBytes || (exact && bytes->size() != maxBytes)) {
        return std::string("holds ") + std::to_string(bytes->size()) + " bytes, not " + (exact ? "" : "at most ") +
               std::to_string(maxBytes);
      }
      return std::string();
    });
  }
  Fields& OneOf(const char* key, std::initializer_list<const char*> words, bool required = false) {
    // Copying an initializer_list copies no words, only a view of the caller's array. That array
    // lasts until the caller's whole expression ends, and Check runs the rule before then.
    return Check(key, required, [words](const json::Value& v) {
      if (v.is_string()) {
        for (const char* word : words) {
          if (v.get_ref<const std::string&>() == word) return std::string();
        }
      }
      return std::string("is none of the known words");
    });
  }
  // A member checked by its own rule (an object, a list), which returns the fault.
  Fields& Nested(const char* key, const std::function<std::string(const json::Value&)>& check, bool required = false) {
    return Check(key, required, check);
  }
  // Refers into this object, which is a temporary in the rules below. They return std::string by
  // value, so the text is copied before the temporary goes.
  const std::string& Fault() const { return m_fault; }

  // Static, so CheckHeader can test one value without a Fields. Both bounds are inclusive, and max
  // must not be negative because it is cast to unsigned below. A number read as floating point,
  // such as 5.0, is refused.
  static std::string InRange(const json::Value& v, int64_t min, int64_t max) {
    if (!v.is_number_integer()) return "is no whole number";
    // The library reads every number without a sign as unsigned, so both bounds are checked
    // in the type it was read as.
    bool outside = false;
    if (v.is_number_unsigned()) {
      const uint64_t number = v.get<uint64_t>();
      // The lower bound counts only when min is above 0. Cast to unsigned, a min of -2147483648
      // would become 18446744071562067968, and ordinary values such as an errno of 5 would fall
      // below it.
      outside = number > static_cast<uint64_t>(max) || (min > 0 && number < static_cast<uint64_t>(min));
    } else {
      const int64_t number = v.get<int64_t>();
      outside = number > max || number < min;
    }
    if (outside) {
      return json::Text(v) + " is outside " + std::to_string(min) + ".." + std::to_string(max);
    }
    return {};
  }

 private:
  Fields& Check(const char* key, bool required, const std::function<std::string(const json::Value&)>& check) {
    // After a fault the rest of the chain does nothing, so the message is about the first bad
    // field in the order the rule lists them.
    if (!m_fault.empty()) return *this;
    if (!json::Has(m_value, key)) {
      if (required) m_fault = m_where + "\"" + key + "\" is missing";
      return *this;
    }
    const std::string fault = check(json::Member(m_value, key));
    // With 70000 in "vid" the text reads: "vid" 70000 is outside 0..65535. If that was the second
    // entry of "drives", the outer levels make it: "drives" item 2: "vid" 70000 is outside
    // 0..65535.
    if (!fault.empty()) m_fault = m_where + "\"" + key + "\" " + fault;
    return *this;
  }

  // A reference and not a copy, so checking a large line does not duplicate it.
  const json::Value& m_value;
  std::string m_where;
  std::string m_fault;
};

// Each item of a list by the same rule; the fault names the item (from 1).
std::string EachItem(const json::Value& list, const std::function<std::string(const json::Value&)>& check) {
  // An empty list passes, since there is no item to fail.
  if (!list.is_array()) return "is no list";
  size_t index = 0;
  for (const json::Value& item : list) {
    ++index;
    const std::string fault = check(item);
    if (!fault.empty()) return "item " + std::to_string(index) + ": " + fault;
  }
  return {};
}

std::string DeviceNumber(const json::Value& v) {
  // RecordingDeviceIo writes null for "dev" when the device gave no number, so null is a valid
  // answer here.
  if (v.is_null()) return {};
  if (!v.is_object()) return "is no object";
  return Fields(v).Number("major", 0, kU32).Number("minor", 0, kU32).Number("partition", 0, kU32).Fault();
}

std::string Facts(const json::Value& v) {
  // Shared by the header's "drives" and by drive lines. No field is required, so an empty object
  // passes.
  if (!v.is_object()) return "is no object";
  return Fields(v)
      .Text("devicePath")
      .Text("dev")
      .Number("diskseq", 0, kI64)
      .Flag("usb")
      .Number("vid", 0, kU16)
      .Number("pid", 0, kU16)
      .Text("bcdDevice")
      .Text("driver")
      .Text("vendor")
      .Text("model")
      .Text("friendlyName")
      .Flag("removable")
      .Nested("queue",
              [](const json::Value& queue) {
                if (!queue.is_object()) return std::string("is no object");
                // The keys of the queue object are free; only the values are held to being text.
                for (const auto& [key, value] : queue.items()) {
                  if (!value.is_string()) return "\"" + key + "\" is no text";
                }
                return std::string();
              })
      .Fault();
}

std::string Disk(const json::Value& v) {
  if (!v.is_object()) return "is no object";
  return Fields(v).Text("devicePath").Number("vid", 0, kU16).Number("pid", 0, kU16).Text("friendlyName").Fault();
}

std::string Volume(const json::Value& v) {
  if (!v.is_object()) return "is no object";
  return Fields(v)
      .Text("name")
      .Number("major", 0, kU32)
      .Number("minor", 0, kU32)
      .Number("partition", 0, kU32)
      .Nested("holders",
              [](const json::Value& list) {
                return EachItem(list,
                                [](const json::Value& h) { return h.is_string() ? "" : std::string("is no text"); });
              })
      .Fault();
}

std::string Scsi(const json::Value& line) {
  // Only path, cdb and dir are required. Fields that no rule names are passed over, which is how a
  // line with "sha256Error" in place of "sha256" gets through. A resid may be negative, so its
  // range is signed.
  return Fields(line)
      .Text("path", true)
      .Hex("cdb", kMaxCdbBytes, true)
      .OneOf("dir", {"in", "out", "none"}, true)
      .Number("len", 0, kU32)
      .Number("timeoutMs", 0, kU32)
      .Hex("sha256", kSha256Bytes, false, true)
      .Hex("dataIn", kU32)
      .Flag("failed")
      .Number("errno", INT_MIN, INT_MAX)
      .Number("status", 0, kU8)
      .Number("host", 0, kU16)
      .Number("driver", 0, kU16)
      .Number("resid", INT32_MIN, INT32_MAX)
      .Hex("sense", kSenseBufferSize)
      .Number("us", 0, kI64)
      .Fault();
}

std::string Open(const json::Value& line) {
  // A failed open is written with no answers about the device, so those fields stay optional.
  // mediaType and removable may also be null, which is how the recorder notes a query that failed.
  return Fields(line)
      .Text("path", true)
      .Flag("ok")
      .Number("errno", INT_MIN, INT_MAX)
      .Number("us", 0, kI64)
      .Flag("usb")
      .Number("mediaType", 0, kU32, true)
      .Nested("dev", DeviceNumber)
      .Flag("removable", true)
      .Number("diskseq", 0, kI64)
      .Fault();
}

}  // namespace

std::string CheckHeader(const json::Value& header) {
  if (json::String(header, "t") != kHeader) return "it is no recording header";
  const json::Value& format = json::Member(header, "format");
  // Tested before the other fields, so that a recording in an unknown format is reported as that
  // and not as some odd field. The oldest and the current version are both accepted.
  if (!format.is_number_integer() || !Fields::InRange(format, kOldestFormatVersion, kFormatVersion).empty()) {
    return "the format " + json::Text(format) + " is not one this program reads (" +
           std::to_string(kOldestFormatVersion) + " to " + std::to_string(kFormatVersion) + ")";
  }
  return Fields(header)
      .Text("program")
      .Text("version")
      .Text("kernel")
      .Text("started")
      .Flag("simulated")
      .Text("serial")
      .Nested("drives", [](const json::Value& v) { return EachItem(v, Facts); })
      .Nested("volumes", [](const json::Value& v) { return EachItem(v, Volume); })
      .Fault();
}

std::string CheckLine(const json::Value& line) {
  // The kind decides which fields are looked at, so it has to be text before anything else is
  // tried.
  const json::Value& kind = json::Member(line, "t");
  if (!kind.is_string()) return "it names no kind (\"t\")";
  const std::string& t = kind.get_ref<const std::string&>();
  if (t == kScsi) return Scsi(line);
  if (t == kOpen) return Open(line);
  if (t == kClose) return Fields(line).Text("path").Nested("dev", DeviceNumber).Number("diskseq", 0, kI64).Fault();
  if (t == kDrive) return Fields(line).Nested("facts", Facts, true).Fault();
  if (t == kDisks)
    return Fields(line)
        .Nested(
            "list", [](const json::Value& v) { return EachItem(v, Disk); }, true)
        .Fault();
  if (t == kVolumes) {
    return Fields(line)
        .Nested(
            "list", [](const json::Value& v) { return EachItem(v, Volume); }, true)
        .Fault();
  }
  if (t == kUnmount) return Fields(line).Text("name", true).Flag("ok").Fault();
  if (t == kExclusive) return Fields(line).Text("name", true).Flag("ok").Flag("gone").Fault();
  if (t == kRelease || t == kChange) return Fields(line).Text("name", true).Fault();
  if (t == kPower) return Fields(line).Number("ac", 0, kU8).Fault();
  if (t == kEnded) return Fields(line).Text("why", true).Fault();
  // The header is a known kind but belongs only at the start, so it gets its own message instead
  // of "unknown".
  if (t == kHeader) return "a second header";
  // An unknown kind is a fault, whereas an unknown field within a known kind is not.
  return "the kind \"" + t + "\" is unknown";
}

}  // namespace cobaltix::record
