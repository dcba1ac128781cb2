/*
 * Converts an update record to ordered JSON, back from JSON and into journal fields, with one
 * table of member pointers driving all three loops. A row points at a text member, a number member
 * or neither; neither marks the optional revision, which each conversion handles apart from the
 * loop's two ordinary cases. A plain text or number field added to the table therefore reaches the
 * history and the journal together.
 */
#include "firmware/UpdateRecord.h"

#include <time.h>

#include <cctype>

#include "common/JsonText.h"

namespace cobaltix {
namespace {

// The record's fields in the order they are written; the journal field of each is its name
// in upper case with underscores ("revisionBefore" → COBALTIX_REVISION_BEFORE).
struct FieldAccess {
  const char* name;
  std::string UpdateRecord::*text;
  int64_t UpdateRecord::*number;
};

const FieldAccess kFields[] = {
    {"time", &UpdateRecord::time, nullptr},
    {"program", &UpdateRecord::program, nullptr},
    {"version", &UpdateRecord::version, nullptr},
    {"devicePath", &UpdateRecord::devicePath, nullptr},
    {"vid", &UpdateRecord::vid, nullptr},
    {"pid", &UpdateRecord::pid, nullptr},
    {"model", &UpdateRecord::model, nullptr},
    {"serial", &UpdateRecord::serial, nullptr},
    {"revisionBefore", &UpdateRecord::revisionBefore, nullptr},
    {"revisionAfter", nullptr, nullptr},  // optional, handled on its own
    {"imagePath", &UpdateRecord::imagePath, nullptr},
    {"imageSha256", &UpdateRecord::imageSha256, nullptr},
    {"imageBytes", nullptr, &UpdateRecord::imageBytes},
    {"segmentBytes", nullptr, &UpdateRecord::segmentBytes},
    {"segmentCount", nullptr, &UpdateRecord::segmentCount},
    {"outcome", &UpdateRecord::outcome, nullptr},
    {"status", nullptr, &UpdateRecord::status},
    {"messageId", nullptr, &UpdateRecord::messageId},
    {"detail", &UpdateRecord::detail, nullptr},
};

// Must stay equal to the name in the table's row without pointers: ToJson writes the key from that
// row, FromJson reads it through this constant.
constexpr char kRevisionAfter[] = "revisionAfter";

// Puts an underscore before each capital and raises every letter; digits pass unchanged, so
// "imageSha256" gives COBALTIX_IMAGE_SHA256 and "vid" gives COBALTIX_VID.
std::string JournalName(const char* name) {
  std::string out = "COBALTIX_";
  for (const char* c = name; *c != '\0'; ++c) {
    // The cast matters because the <cctype> functions are undefined for negative values, which a
    // plain char may hold.
    if (std::isupper(static_cast<unsigned char>(*c))) out += '_';
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  }
  return out;
}

}  // namespace

json::Value UpdateRecord::ToJson() const {
  json::Value value = json::Value::object();
  for (const FieldAccess& field : kFields) {
    if (field.text != nullptr) {
      value[field.name] = this->*field.text;
    } else if (field.number != nullptr) {
      value[field.name] = this->*field.number;
    } else {
      // An absent revision is written as JSON null, so the key appears in every record.
      value[field.name] = revisionAfter ? json::Value(*revisionAfter) : json::Value();
    }
  }
  return value;
}

std::optional<UpdateRecord> UpdateRecord::FromJson(const json::Value& value) {
  if (!json::Member(value, "time").is_string() || !json::Member(value, "outcome").is_string()) return std::nullopt;
  // Fields missing or of another kind stay empty: a record written by another version still reads.
  UpdateRecord record;
  for (const FieldAccess& field : kFields) {
    if (field.text != nullptr) {
      record.*field.text = json::String(value, field.name);
    } else if (field.number != nullptr) {
      record.*field.number = json::Number(value, field.name);
    }
  }
  // The null that ToJson writes is no string, so an absent revision reads back as absent, while an
  // empty string reads back as present.
  if (json::Member(value, kRevisionAfter).is_string()) record.revisionAfter = json::String(value, kRevisionAfter);
  return record;
}

std::vector<ISystemJournal::Field> UpdateRecord::JournalFields() const {
  std::vector<ISystemJournal::Field> fields;
  fields.emplace_back("MESSAGE", Summary());
  // Any outcome other than kHistoryUpdated, even an unknown one read from a record, gets the
  // failure id.
  fields.emplace_back("MESSAGE_ID", Succeeded() ? kJournalUpdateSucceeded : kJournalUpdateFailed);
  for (const FieldAccess& field : kFields) {
    std::string text;
    if (field.text != nullptr) {
      text = this->*field.text;
    } else if (field.number != nullptr) {
      text = std::to_string(this->*field.number);
    } else if (revisionAfter) {
      text = *revisionAfter;
    } else {
      // Only the absent revision is left out; other empty texts are still sent, with an empty
      // value.
      continue;
    }
    fields.emplace_back(JournalName(field.name), text);
  }
  return fields;
}

std::string UpdateRecord::Summary() const {
  std::string text = "Firmware update of " + devicePath + " (" + model + ", serial " + serial + ") ";
  if (Succeeded()) {
    text += "from " + revisionBefore + " to " + revisionAfter.value_or("?") + " succeeded";
  } else {
    text += "from " + revisionBefore + " failed with status " + std::to_string(status);
    if (!detail.empty()) text += ": " + detail;
  }
  return text;
}

std::string HistoryTimeNow() {
  const time_t now = time(nullptr);
  struct tm utc {};
  // Fills the caller's own struct, unlike gmtime, whose shared static result another thread could
  // overwrite.
  gmtime_r(&now, &utc);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace cobaltix
