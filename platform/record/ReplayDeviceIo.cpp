/*
 * Plays a recording back as if it were the device. One cursor walks the recorded lines, and each
 * open, command block or step passed to TakeStep has to equal the line under it before the cursor
 * moves on. The first difference is kept in m_mismatch, and from then on opens, commands and steps
 * fail without moving the cursor. Handles are numbers made up here that lead to the recorded open
 * line, from which queries are answered. The other replay services share this object, so their
 * steps and the device exchanges keep one common order, guarded by one mutex.
 */
#include "platform/record/ReplayDeviceIo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/HexText.h"
#include "common/Sha256.h"
#include "platform/record/RecordFormat.h"

namespace cobaltix {

namespace {

// "A1 08 0E ..." with a blank between bytes, as people read command blocks.
std::string Spaced(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    if (i) out += ' ';
    out += hex.substr(i, 2);
  }
  return out;
}

// Used for both the recorded and the requested block: SendScsi compares the two finished texts, so
// path, bytes, direction and length are checked together, and a change of layout here affects both
// sides alike.
std::string BlockText(const std::string& path, const std::string& cdbHex, const std::string& dir, int64_t length) {
  return path + "  " + Spaced(cdbHex) + "  " + dir + " " + std::to_string(length);
}

// Carets under the bytes where the two blocks differ (both start at the same column).
std::string Markers(const std::string& prefix, const std::string& expectedHex, const std::string& actualHex) {
  // The two extra blanks are those BlockText puts after the path; each byte then takes three
  // columns. With the prefix "  expected: /dev/sdb" (20 characters), A1080E against A10C0E gives
  // 22 blanks, three more for the equal first byte, then "^^" under the second.
  std::string marks(prefix.size() + 2, ' ');
  bool any = false;
  for (size_t i = 0; i < std::max(expectedHex.size(), actualHex.size()); i += 2) {
    // The blocks may differ in length: past the end of one, every byte of the other differs.
    const bool same = i < expectedHex.size() && i < actualHex.size() && expectedHex.compare(i, 2, actualHex, i, 2) == 0;
    marks += same ? "  " : "^^";
    marks += ' ';
    any = any || !same;
  }
  while (!marks.empty() && marks.back() == ' ') marks.pop_back();
  // Empty when the bytes agree and only path, direction or length differs; SendScsi then adds no
  // caret line.
  return any ? marks : std::string();
}

constexpr char kRecordingEnds[] = "nothing more (the recording ends here)";

// A step as people read it: "unmount sdb1", "hold sdb1", "ask the power state".
std::string StepText(const std::string& kind, const std::string& name) {
  if (kind == record::kOpen) return "open " + name;
  if (kind == record::kUnmount) return "unmount " + name;
  if (kind == record::kExclusive) return "hold " + name;
  if (kind == record::kRelease) return "release " + name;
  if (kind == record::kChange) return "change " + name;
  if (kind == record::kPower) return "ask the power state";
  if (kind == record::kDisks) return "list the USB disks";
  if (kind == record::kVolumes) return "list the volumes";
  // A kind without wording of its own is shown by its recorded name, so a mismatch text is never
  // blank.
  return kind + " " + name;
}

// What a recorded step was, for the expected side of a mismatch.
std::string RecordedText(const RecordedLine* line) {
  if (line == nullptr) return kRecordingEnds;
  const json::Value& v = line->value;
  if (line->Kind() == record::kScsi) {
    return BlockText(json::String(v, "path"), json::String(v, "cdb"), json::String(v, "dir"), json::Number(v, "len"));
  }
  // Open lines carry "path" and volume steps "name"; for power and list steps StepText ignores the
  // name.
  return StepText(line->Kind(), line->Kind() == record::kOpen ? json::String(v, "path") : json::String(v, "name"));
}

}  // namespace

// Settles once which kinds are matched in order. Opens, commands, unmounts and holds are matched
// even if the recording has none, so an unexpected unmount is a mismatch.
ReplayDeviceIo::ReplayDeviceIo(const Recording& recording, std::FILE* reportTo)
    : m_recording(recording), m_reportTo(reportTo) {
  m_matched = {record::kOpen, record::kScsi, record::kUnmount, record::kExclusive};
  // Recordings of an earlier format have no release or change lines; matching these kinds there
  // would fail the first Close of a held volume.
  if (json::Number(recording.Header(), "format") >= record::kFirstFormatWithRelease) {
    m_matched.insert(record::kRelease);
    m_matched.insert(record::kChange);
  }
  // One line of such a kind is enough to have every question of that kind matched. With a single
  // power line recorded, a second power question is a mismatch; with none, ReplayPower answers
  // without taking a step.
  for (const RecordedLine& line : recording.Lines()) {
    const std::string& kind = line.Kind();
    if (kind == record::kPower || kind == record::kDisks || kind == record::kVolumes) m_matched.insert(kind);
  }
}

// Takes no lock: m_matched is filled in the constructor and only read afterwards. NextLocked and
// Remaining call this with the mutex held, and it is not recursive.
bool ReplayDeviceIo::Holds(const std::string& kind) const { return m_matched.count(kind) != 0; }

// The caller must hold m_mutex. The cursor moves past unmatched kinds but stays on the line
// returned; callers advance it once they accept the line, so a step that failed to match still
// counts as remaining.
const RecordedLine* ReplayDeviceIo::NextLocked() {
  const std::vector<RecordedLine>& lines = m_recording.Lines();
  while (m_cursor < lines.size()) {
    if (Holds(lines[m_cursor].Kind())) return &lines[m_cursor];
    ++m_cursor;
  }
  return nullptr;
}

size_t ReplayDeviceIo::Remaining() const {
  std::lock_guard lock(m_mutex);
  size_t count = 0;
  // Applies the same filter as NextLocked without moving the cursor. With open, drive and scsi
  // lines and the open taken, the result is 1, as the drive line does not count.
  for (size_t i = m_cursor; i < m_recording.Lines().size(); ++i) count += Holds(m_recording.Lines()[i].Kind());
  return count;
}

const json::Value* ReplayDeviceIo::TakeStep(const std::string& kind, const std::string& name) {
  std::lock_guard lock(m_mutex);
  // Counted before matching, so the first step is exchange 1 and the mismatch text names the step
  // that failed.
  ++m_exchange;
  if (!m_mismatch.empty()) return nullptr;
  const RecordedLine* next = NextLocked();
  // Power and list questions have no name to compare; the kind alone decides.
  const bool named = kind != record::kPower && kind != record::kDisks && kind != record::kVolumes;
  if (next == nullptr || next->Kind() != kind || (named && json::String(next->value, "name") != name)) {
    FailLocked(next, RecordedText(next), StepText(kind, name));
    return nullptr;
  }
  ++m_cursor;
  // Points into the recording, which the caller does not own and which must outlive the use of the
  // result.
  return &next->value;
}

std::string ReplayDeviceIo::Mismatch() const {
  std::lock_guard lock(m_mutex);
  return m_mismatch;
}

void ReplayDeviceIo::FailLocked(const RecordedLine* expected, const std::string& expectedText,
                                const std::string& actualText) {
  // Only the first difference is kept and reported, since later ones would merely follow from it.
  // A non-empty m_mismatch is also the flag that makes the other methods stop matching.
  if (!m_mismatch.empty()) return;
  m_mismatch =
      std::string(record::kMismatchPrefix) + " at exchange " + std::to_string(m_exchange) + " of " + m_recording.Name();
  if (expected != nullptr) m_mismatch += " (line " + std::to_string(expected->lineNumber) + ")";
  m_mismatch += ":\n  expected: " + expectedText + "\n  actual:   " + actualText + "\n";
  if (m_reportTo != nullptr) {
    std::fprintf(m_reportTo, "cobaltix: %s", m_mismatch.c_str());
    std::fflush(m_reportTo);
  }
}

Handle ReplayDeviceIo::Open(const std::string& path, int* error) {
  std::lock_guard lock(m_mutex);
  ++m_exchange;
  // After an earlier mismatch this is null, so the call fails below without replacing the first
  // report.
  const RecordedLine* next = m_mismatch.empty() ? NextLocked() : nullptr;
  if (next == nullptr || next->Kind() != record::kOpen || json::String(next->value, "path") != path) {
    if (m_mismatch.empty()) FailLocked(next, RecordedText(next), StepText(record::kOpen, path));
    if (error != nullptr) *error = kMismatchError;
    return kInvalidHandle;
  }
  ++m_cursor;
  // A recorded failure to open is a match, not a mismatch: the step is taken and the caller gets
  // the recorded error number.
  if (!json::Flag(next->value, "ok")) {
    if (error != nullptr) *error = static_cast<int>(json::Number(next->value, "errno"));
    return kInvalidHandle;
  }
  if (error != nullptr) *error = 0;
  // Numbers count up and are not given out again after Close, so an old handle does not lead to a
  // newer open line.
  const Handle handle = m_nextHandle++;
  m_handles[handle] = next;
  return handle;
}

void ReplayDeviceIo::Close(Handle handle) {
  std::lock_guard lock(m_mutex);
  // Takes no recorded step. Queries on the handle fail from here on, and a command sent to it
  // shows "(no open handle)" as its path.
  m_handles.erase(handle);
}

// The caller must hold m_mutex. Null for a handle that was not given out or is already closed.
const json::Value* ReplayDeviceIo::OpenLineOf(Handle handle) const {
  auto it = m_handles.find(handle);
  return it != m_handles.end() ? &it->second->value : nullptr;
}

bool ReplayDeviceIo::IsUsbBus(Handle handle) {
  std::lock_guard lock(m_mutex);
  const json::Value* open = OpenLineOf(handle);
  return open != nullptr && json::Flag(*open, "usb");
}

bool ReplayDeviceIo::GetMediaType(Handle handle, uint32_t* mediaType) {
  std::lock_guard lock(m_mutex);
  const json::Value* open = OpenLineOf(handle);
  // A fact recorded as null gives false and leaves the output untouched, so the caller can tell it
  // from a real value of 0.
  if (open == nullptr || json::Member(*open, "mediaType").is_null() || mediaType == nullptr) return false;
  *mediaType = static_cast<uint32_t>(json::Number(*open, "mediaType"));
  return true;
}

bool ReplayDeviceIo::GetDeviceNumber(Handle handle, STORAGE_DEVICE_NUMBER* number) {
  std::lock_guard lock(m_mutex);
  const json::Value* open = OpenLineOf(handle);
  if (open == nullptr || json::Member(*open, "dev").is_null() || number == nullptr) return false;
  const json::Value& dev = json::Member(*open, "dev");
  number->DeviceType = static_cast<uint32_t>(json::Number(dev, "major"));
  number->DeviceNumber = static_cast<uint32_t>(json::Number(dev, "minor"));
  number->PartitionNumber = static_cast<uint32_t>(json::Number(dev, "partition"));
  return true;
}

bool ReplayDeviceIo::GetRemovableMedia(Handle handle, bool* removable) {
  std::lock_guard lock(m_mutex);
  const json::Value* open = OpenLineOf(handle);
  if (open == nullptr || json::Member(*open, "removable").is_null() || removable == nullptr) return false;
  *removable = json::Flag(*open, "removable");
  return true;
}

bool ReplayDeviceIo::GetDiskSeq(Handle handle, uint64_t* diskSeq) {
  std::lock_guard lock(m_mutex);
  const json::Value* open = OpenLineOf(handle);
  // 0 is what the recorder writes when the kernel gave none.
  if (open == nullptr || json::Number(*open, "diskseq") <= 0 || diskSeq == nullptr) return false;
  *diskSeq = static_cast<uint64_t>(json::Number(*open, "diskseq"));
  return true;
}

// Builds the requested block, then compares in turn kind, block text, data digest and time-out.
// The result starts out as a failure with kMismatchError, so every early return reports a
// mismatch; the recorded outcome replaces it only after all checks pass.
ScsiResult ReplayDeviceIo::SendScsi(Handle handle, ScsiRequest& request) {
  std::lock_guard lock(m_mutex);
  ++m_exchange;
  std::memset(request.sense, 0, sizeof request.sense);
  ScsiResult result;
  result.requestFailed = true;
  result.error = kMismatchError;

  const json::Value* open = OpenLineOf(handle);
  const std::string path = open != nullptr ? json::String(*open, "path") : "(no open handle)";
  const std::string cdbHex = ToHex(std::span(request.cdb, std::min<size_t>(request.cdbLength, sizeof request.cdb)));
  const std::string dir = record::DirectionName(request.direction);
  const bool hasData = request.data != nullptr && request.dataLength > 0;
  std::string sha;
  LibraryResult hashed = status::kSuccess;
  // Only data going to the drive is hashed. For other commands sha stays empty, and the recorded
  // digest has to be empty as well.
  if (request.direction == ScsiDirection::ToDevice && hasData) {
    hashed = Sha256Hex(std::span(request.data, request.dataLength), sha);
    // Data whose digest is unknown matches no recorded line, not even one without a digest.
    if (hashed.Failed()) sha = "(" + hashed.detail() + ")";
  }
  const std::string actual = BlockText(path, cdbHex, dir, request.dataLength);
  if (!m_mismatch.empty()) return result;

  const RecordedLine* next = NextLocked();
  if (next == nullptr || next->Kind() != record::kScsi) {
    FailLocked(next, RecordedText(next), actual);
    return result;
  }
  const json::Value& line = next->value;
  const std::string expected = BlockText(json::String(line, "path"), json::String(line, "cdb"),
                                         json::String(line, "dir"), json::Number(line, "len"));
  if (expected != actual) {
    const std::string marks = Markers("  expected: " + json::String(line, "path"), json::String(line, "cdb"), cdbHex);
    FailLocked(next, expected + (marks.empty() ? "" : "\n" + marks), actual);
    return result;
  }
  if (json::String(line, "sha256") != sha) {
    FailLocked(next, expected + "  data sha256 " + json::String(line, "sha256"), actual + "  data sha256 " + sha);
    return result;
  }
  // A longer or shorter time-out changes what the drive is given to finish, above all for
  // DOWNLOAD MICROCODE; a recording written by hand may leave it out.
  if (json::Has(line, "timeoutMs") && json::Number(line, "timeoutMs") != request.timeoutMs) {
    FailLocked(next, expected + "  timeout " + std::to_string(json::Number(line, "timeoutMs")) + " ms",
               actual + "  timeout " + std::to_string(request.timeoutMs) + " ms");
    return result;
  }
  // The line is used up only now; each return above leaves the cursor on it.
  ++m_cursor;

  if (request.direction == ScsiDirection::FromDevice && hasData) {
    const std::optional<std::vector<uint8_t>> bytes = FromHex(json::String(line, "dataIn"));
    if (bytes && !bytes->empty()) {
      // Copies the smaller of the two sizes: 36 recorded bytes for a 512-byte buffer fill the
      // first 36 and leave the rest as the caller had it.
      std::memcpy(request.data, bytes->data(), std::min<size_t>(bytes->size(), request.dataLength));
    }
  }
  const std::optional<std::vector<uint8_t>> sense = FromHex(json::String(line, "sense"));
  if (sense && !sense->empty()) {
    // Recorded sense beyond the request's buffer is cut off, and senseLength counts only the bytes
    // copied.
    const size_t n = std::min<size_t>(sense->size(), sizeof request.sense);
    std::memcpy(request.sense, sense->data(), n);
    result.senseLength = static_cast<uint8_t>(n);
  }
  // A command that failed when recorded fails again here with its own error and status values, and
  // the replay goes on.
  result.requestFailed = json::Flag(line, "failed");
  result.error = static_cast<int>(json::Number(line, "errno"));
  result.scsiStatus = static_cast<uint8_t>(json::Number(line, "status"));
  result.hostStatus = static_cast<uint16_t>(json::Number(line, "host"));
  result.driverStatus = static_cast<uint16_t>(json::Number(line, "driver"));
  result.resid = static_cast<int32_t>(json::Number(line, "resid"));
  return result;
}

}  // namespace cobaltix
