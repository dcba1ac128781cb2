/*
 * Turns the results of the drive steps into JSON text and back, with one writer and one reader for
 * each result. Writers build a Value and serialise it with json::Text; readers go through
 * ParseObject first, then reset the output to its defaults and fill it member by member. The two
 * sides are tied together only by the member names and the two word tables, so a name changed in a
 * writer must be changed in its reader as well. When a reader fails after the reset, the output
 * may be partly filled, so callers should use it only on true.
 */
#include "service/DriveStepsJson.h"

#include <iterator>

#include "common/HexText.h"
#include "common/JsonText.h"

namespace cobaltix {

namespace {

using json::Value;

// Indexed by CheckOutcome and UpdateOutcome: the words on the bus and in the command line's reports.
constexpr const char* kCheckOutcomes[] = {"available", "latest", "noUpdate", "unsupported", "imageUnusable"};
constexpr const char* kUpdateOutcomes[] = {"updated", "onBattery", "lockFailed", "failed"};
// The words must stand in enumerator order, which these checks cannot see; they compare counts
// only. kImageUnusable is 4, so five words are required. An enumerator placed after it needs its
// word and has to take its place in this check.
static_assert(std::size(kCheckOutcomes) == static_cast<size_t>(CheckOutcome::kImageUnusable) + 1);
static_assert(std::size(kUpdateOutcomes) == static_cast<size_t>(UpdateOutcome::kFailed) + 1);

// The enumerator whose word is text; false when none is.
template <typename Enum, size_t N>
bool FromWord(const std::string& text, const char* const (&words)[N], Enum& value) {
  // The comparison is exact, and the index of the match is the enumerator: "noUpdate" stands at
  // index 2, which gives CheckOutcome::kNoUpdate.
  for (size_t i = 0; i < N; ++i) {
    if (text == words[i]) {
      value = static_cast<Enum>(i);
      return true;
    }
  }
  // value stays as it was, so each caller decides what an unknown word means: DriveCheckFromJson
  // gives up, UpdateEndFromJson settles on kFailed.
  return false;
}

}  // namespace

Value MicrocodeSupportToJson(const MicrocodeSupport& support) {
  return Value{{"supported", support.supported},
               {"offsetsSupported", support.offsetsSupported},
               {"offsetsEnabled", support.offsetsEnabled},
               {"minBlocks", support.minBlocks ? Value(*support.minBlocks) : Value()},
               {"maxBlocks", support.maxBlocks ? Value(*support.maxBlocks) : Value()}};
}

// The inverse of MicrocodeSupportToJson. It has no failure result, so whether the surrounding
// document is usable is decided by the caller.
MicrocodeSupport MicrocodeSupportFromJson(const Value& v) {
  MicrocodeSupport m;
  m.supported = json::Flag(v, "supported");
  m.offsetsSupported = json::Flag(v, "offsetsSupported");
  m.offsetsEnabled = json::Flag(v, "offsetsEnabled");
  // A null limit is not a number, so the optional stays empty. Reading it without this test would
  // turn "not stated" into a stated limit.
  if (json::Member(v, "minBlocks").is_number()) m.minBlocks = static_cast<uint16_t>(json::Number(v, "minBlocks"));
  if (json::Member(v, "maxBlocks").is_number()) m.maxBlocks = static_cast<uint16_t>(json::Number(v, "maxBlocks"));
  return m;
}

// The index is not range-checked here or in UpdateOutcomeWord, so the outcome must be one of the
// named enumerators.
const char* CheckOutcomeWord(CheckOutcome outcome) { return kCheckOutcomes[static_cast<int>(outcome)]; }
const char* UpdateOutcomeWord(UpdateOutcome outcome) { return kUpdateOutcomes[static_cast<int>(outcome)]; }

namespace {

// Writes the serial exactly as the entry holds it, so a hash meant for the receiver has to be put
// in before the entry gets here. Used for both the drive list and a single check, which keeps a
// drive's shape the same in the two documents.
Value EntryToJson(const DriveEntry& d) {
  return Value{{"id", d.id},
               {"devicePath", d.devicePath},
               {"vid", d.vid},
               {"pid", d.pid},
               {"friendlyName", d.friendlyName},
               {"model", d.model},
               {"revision", d.revision},
               {"serial", d.serial},
               {"volumes", d.volumes},
               {"driveMask", d.driveMask},
               {"displayName", d.displayName},
               {"downloadMicrocode", MicrocodeSupportToJson(d.microcode)}};
}

// Reads back what EntryToJson wrote. Note that the microcode field travels under the name
// "downloadMicrocode".
DriveEntry EntryFromJson(const Value& v) {
  DriveEntry d;
  d.id = json::String(v, "id");
  d.devicePath = json::String(v, "devicePath");
  d.vid = json::String(v, "vid");
  d.pid = json::String(v, "pid");
  d.friendlyName = json::String(v, "friendlyName");
  d.model = json::String(v, "model");
  d.revision = json::String(v, "revision");
  d.serial = json::String(v, "serial");
  for (const Value& volume : json::Items(v, "volumes")) d.volumes.push_back(json::AsString(volume));
  d.driveMask = static_cast<uint32_t>(json::Number(v, "driveMask"));
  d.displayName = json::String(v, "displayName");
  d.microcode = MicrocodeSupportFromJson(json::Member(v, "downloadMicrocode"));
  return d;
}

// Parses text as one JSON object; false when it is none.
bool ParseObject(const std::string& text, Value& value) {
  // Valid JSON that is not an object, such as an array or a number, is refused too, because the
  // readers look up members by name. value is assigned only on success.
  std::optional<Value> parsed = json::Parse(text);
  if (!parsed || !parsed->is_object()) return false;
  value = std::move(*parsed);
  return true;
}

}  // namespace

std::string DriveListToJson(const DriveList& list) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  Value drives = Value::array();
  for (const DriveEntry& d : list.drives) drives.push_back(EntryToJson(d));
  Value disks = Value::array();
  for (const DiskSeen& d : list.disks) {
    disks.push_back(Value{{"devicePath", d.devicePath},
                          {"vid", d.vid},
                          {"pid", d.pid},
                          {"friendlyName", d.friendlyName},
                          {"offered", d.offered},
                          {"status", d.status},
                          {"reason", d.reason}});
  }
  return json::Text(Value{{"drives", std::move(drives)}, {"disks", std::move(disks)}, {"listDetail", list.listDetail}});
}

bool DriveListFromJson(const std::string& text, DriveList& list) {
  Value v;
  if (!ParseObject(text, v)) return false;
  // The reset comes after parsing, so unreadable text leaves the caller's list alone. It is needed
  // because the loops below append, and old drives would otherwise stay in front of the new ones.
  list = {};
  for (const Value& d : json::Items(v, "drives")) list.drives.push_back(EntryFromJson(d));
  for (const Value& d : json::Items(v, "disks")) {
    // The values are matched to the fields by position, so they must follow the order in which
    // DiskSeen declares them. Two strings swapped here would still compile.
    list.disks.push_back(DiskSeen{json::String(d, "devicePath"), json::String(d, "vid"), json::String(d, "pid"),
                                  json::String(d, "friendlyName"), json::Flag(d, "offered"),
                                  static_cast<int>(json::Number(d, "status")), json::String(d, "reason")});
  }
  list.listDetail = json::String(v, "listDetail");
  return true;
}

// The outcome is sent as a word and imageStatus as its number. segmentBlocks is null when no
// segment size was planned, which the reader can tell apart from a size.
std::string DriveCheckToJson(const DriveCheck& c) {
  return json::Text(Value{{"drive", EntryToJson(c.drive)},
                          {"outcome", CheckOutcomeWord(c.outcome)},
                          {"newestRevision", c.newestRevision},
                          {"imagePath", c.imagePath},
                          {"imageSha256", c.imageSha256},
                          {"imageBytes", c.imageBytes},
                          {"imageStatus", ToInt(c.imageStatus)},
                          {"imageDetail", c.imageDetail},
                          {"segmentBlocks", c.segmentBlocks ? Value(*c.segmentBlocks) : Value()},
                          {"segmentPlan", c.segmentPlan}});
}

bool DriveCheckFromJson(const std::string& text, DriveCheck& c) {
  Value v;
  if (!ParseObject(text, v)) return false;
  c = {};
  c.drive = EntryFromJson(json::Member(v, "drive"));
  // An unknown outcome makes the whole check unreadable, since the outcome decides which of the
  // other members mean anything. By now c has been reset and holds the drive.
  if (!FromWord(json::String(v, "outcome"), kCheckOutcomes, c.outcome)) return false;
  c.newestRevision = json::String(v, "newestRevision");
  c.imagePath = json::String(v, "imagePath");
  c.imageSha256 = json::String(v, "imageSha256");
  c.imageBytes = static_cast<uint64_t>(json::Number(v, "imageBytes"));
  c.imageStatus = static_cast<UpdateStatus>(json::Number(v, "imageStatus"));
  c.imageDetail = json::String(v, "imageDetail");
  // As with the microcode limits, null leaves the optional empty.
  if (json::Member(v, "segmentBlocks").is_number())
    c.segmentBlocks = static_cast<uint32_t>(json::Number(v, "segmentBlocks"));
  c.segmentPlan = json::String(v, "segmentPlan");
  return true;
}

// finalCount is written as null when the run has none, because 0 is a possible count and could not
// stand for "unknown".
std::string UpdateEndToJson(const UpdateEnd& e) {
  return json::Text(Value{{"outcome", UpdateOutcomeWord(e.outcome)},
                          {"status", e.status},
                          {"detail", e.detail},
                          {"newRevision", e.newRevision},
                          {"finalCount", e.finalCount ? Value(*e.finalCount) : Value()},
                          {"planOk", e.planOk},
                          {"planBlocks", e.planBlocks},
                          {"planDetail", e.planDetail},
                          {"historyKept", e.historyKept},
                          {"historyWritten", e.historyWritten},
                          {"historyError", e.historyError}});
}

bool UpdateEndFromJson(const std::string& text, UpdateEnd& e) {
  Value v;
  // The outcome has to be present as a string, since an end without one says nothing about the
  // drive. This is tested before the reset, so e is unchanged when it fails. A string with an
  // unfamiliar word passes and is handled below.
  if (!ParseObject(text, v) || !json::Member(v, "outcome").is_string()) return false;
  e = {};
  // A word this program does not know is an end it cannot call a success.
  if (!FromWord(json::String(v, "outcome"), kUpdateOutcomes, e.outcome)) e.outcome = UpdateOutcome::kFailed;
  e.status = static_cast<int>(json::Number(v, "status"));
  e.detail = json::String(v, "detail");
  e.newRevision = json::String(v, "newRevision");
  // The count is one byte, so the number is narrowed to 8 bits; null leaves it empty.
  if (json::Member(v, "finalCount").is_number()) e.finalCount = static_cast<uint8_t>(json::Number(v, "finalCount"));
  e.planOk = json::Flag(v, "planOk");
  e.planBlocks = static_cast<uint32_t>(json::Number(v, "planBlocks"));
  e.planDetail = json::String(v, "planDetail");
  e.historyKept = json::Flag(v, "historyKept");
  e.historyWritten = json::Flag(v, "historyWritten");
  e.historyError = json::String(v, "historyError");
  return true;
}

// Each record supplies its own JSON through UpdateRecord::ToJson, and the order of the listing is
// kept.
std::string HistoryListingToJson(const HistoryListing& h) {
  Value records = Value::array();
  for (const UpdateRecord& r : h.records) records.push_back(r.ToJson());
  return json::Text(Value{{"file", h.file}, {"records", std::move(records)}, {"damagedLines", h.damagedLines}});
}

bool HistoryListingFromJson(const std::string& text, HistoryListing& h) {
  Value v;
  if (!ParseObject(text, v)) return false;
  h = {};
  h.file = json::String(v, "file");
  for (const Value& r : json::Items(v, "records")) {
    std::optional<UpdateRecord> record = UpdateRecord::FromJson(r);
    // One unreadable record fails the whole listing, so a history with a silent gap is not passed
    // on as complete. h still holds the file name and the records read before it.
    if (!record) return false;
    h.records.push_back(std::move(*record));
  }
  h.damagedLines = static_cast<int>(json::Number(v, "damagedLines"));
  return true;
}

// JSON has no type for raw bytes, so the IDENTIFY data travels as hexadecimal text. Blanked words
// and a hashed serial must already be in identity when it gets here.
std::string DiskIdentityToJson(const DiskIdentity& identity) {
  return json::Text(Value{{"devicePath", identity.devicePath},
                          {"opened", identity.opened},
                          {"usb", identity.usb},
                          {"status", ToInt(identity.status)},
                          {"error", identity.error},
                          {"returned", identity.returned},
                          {"bridgeRefused", identity.bridgeRefused},
                          {"detail", identity.detail},
                          {"identifyData", ToHex(identity.identifyData)},
                          {"serial", identity.serial}});
}

bool DiskIdentityFromJson(const std::string& text, DiskIdentity& identity) {
  Value v;
  if (!ParseObject(text, v)) return false;
  identity = {};
  identity.devicePath = json::String(v, "devicePath");
  identity.opened = json::Flag(v, "opened");
  identity.usb = json::Flag(v, "usb");
  identity.status = static_cast<DeviceStatus>(json::Number(v, "status"));
  identity.error = static_cast<int>(json::Number(v, "error"));
  identity.returned = static_cast<uint32_t>(json::Number(v, "returned"));
  identity.bridgeRefused = json::Flag(v, "bridgeRefused");
  identity.detail = json::String(v, "detail");
  // Text that FromHex cannot decode fails the document, although the members above have been
  // filled by then. The serial is read after this point and stays empty in that case.
  std::optional<std::vector<uint8_t>> data = FromHex(json::String(v, "identifyData"));
  if (!data) return false;
  identity.identifyData = std::move(*data);
  identity.serial = json::String(v, "serial");
  return true;
}

}  // namespace cobaltix
