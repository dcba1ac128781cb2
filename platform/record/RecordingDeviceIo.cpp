/*
 * Stands in front of another IDeviceIo and records what passes through. Open, SendScsi and Close
 * call the inner object, time the first two, and write a line to the RecordingFile afterwards.
 * Open remembers the path and a ready-made close line under the handle; SendScsi looks the path up
 * and Close uses both up. m_mutex guards these maps and the set of described disks, and is not
 * held during calls to the drive or while a line is written.
 */
#include "platform/record/RecordingDeviceIo.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "common/HexText.h"
#include "common/Sha256.h"
#include "platform/record/RecordFormat.h"

namespace cobaltix {

namespace {

int64_t MicrosSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// The three references are kept, not owned, so the objects behind them must outlive this one.
RecordingDeviceIo::RecordingDeviceIo(IDeviceIo& inner, IDeviceDatabase& database, RecordingFile& file, bool keepSerial)
    : m_inner(inner), m_database(database), m_file(file), m_keepSerial(keepSerial) {}

// The text must equal the devicePath that DescribeDisk reports, because Open compares by it.
// Without this mark the first open of the disk writes its facts.
void RecordingDeviceIo::MarkDescribed(const std::string& devicePath) {
  std::lock_guard lock(m_mutex);
  m_described.insert(devicePath);
}

// Returns a copy, since the map may change once the lock is gone. An unknown handle gives an empty
// path.
std::string RecordingDeviceIo::PathOf(Handle handle) {
  std::lock_guard lock(m_mutex);
  auto it = m_paths.find(handle);
  return it != m_paths.end() ? it->second : std::string();
}

Handle RecordingDeviceIo::Open(const std::string& path, int* error) {
  using record::kDrive;
  const auto start = std::chrono::steady_clock::now();
  int openError = 0;
  const Handle handle = m_inner.Open(path, &openError);
  // Taken before the queries below, so "us" covers the open alone.
  const int64_t micros = MicrosSince(start);
  if (error != nullptr) *error = openError;

  json::Value line{
      {"t", record::kOpen}, {"path", path}, {"ok", handle != kInvalidHandle}, {"errno", openError}, {"us", micros}};
  if (handle != kInvalidHandle) {
    // What the engine may ask about the handle, taken now, so a replay can answer it.
    bool usb = m_inner.IsUsbBus(handle);
    uint32_t mediaType = 0;
    STORAGE_DEVICE_NUMBER number{};
    bool removable = false;
    line["usb"] = usb;
    // A query that fails is recorded as null, so it stays distinct from a real value of 0.
    line["mediaType"] = m_inner.GetMediaType(handle, &mediaType) ? json::Value(mediaType) : json::Value();
    if (m_inner.GetDeviceNumber(handle, &number)) {
      line["dev"] = json::Value{
          {"major", number.DeviceType}, {"minor", number.DeviceNumber}, {"partition", number.PartitionNumber}};
    } else {
      line["dev"] = nullptr;
    }
    line["removable"] = m_inner.GetRemovableMedia(handle, &removable) ? json::Value(removable) : json::Value();
    DiskFacts facts;
    const bool known = m_database.DescribeDisk(path, &facts);
    uint64_t diskSeq = 0;
    // The inner object's answer comes first, then the database's, then 0.
    if (!m_inner.GetDiskSeq(handle, &diskSeq)) diskSeq = known ? facts.diskseq : 0;
    line["diskseq"] = static_cast<int64_t>(diskSeq);
    bool describe = false;
    {
      std::lock_guard lock(m_mutex);
      m_paths[handle] = path;
      // Built now because a closed handle can no longer be asked for its numbers.
      m_closeLines[handle] =
          json::Value{{"t", record::kClose}, {"path", path}, {"dev", line["dev"]}, {"diskseq", line["diskseq"]}};
      // insert reports true only for a path not yet in the set, so two opens of one disk write its
      // facts once, even from two threads.
      describe = known && m_described.insert(facts.devicePath).second;
    }
    // Queued ahead of this open's own line, so a reader meets the facts first.
    if (describe) m_file.WriteLine(json::Value{{"t", kDrive}, {"facts", record::FactsToJson(facts)}});
  }
  m_file.WriteLine(line);
  return handle;
}

void RecordingDeviceIo::Close(Handle handle) {
  m_inner.Close(handle);
  json::Value line;
  {
    std::lock_guard lock(m_mutex);
    m_paths.erase(handle);
    auto it = m_closeLines.find(handle);
    // A handle with no stored line, such as one that Open did not hand out, leaves no trace in the
    // recording.
    if (it == m_closeLines.end()) return;
    line = std::move(it->second);
    m_closeLines.erase(it);
  }
  m_file.WriteLine(line);
}

ScsiResult RecordingDeviceIo::SendScsi(Handle handle, ScsiRequest& request) {
  const std::string path = PathOf(handle);
  const bool hasData = request.data != nullptr && request.dataLength > 0;
  const bool dataOut = request.direction == ScsiDirection::ToDevice && hasData;
  std::string dataOutHash;
  LibraryResult hashed = status::kSuccess;
  // Hashed before the clock starts, so the digest's cost stays out of "us", and before the inner
  // call gets the request, which it could change.
  if (dataOut) hashed = Sha256Hex(std::span(request.data, request.dataLength), dataOutHash);

  const auto start = std::chrono::steady_clock::now();
  const ScsiResult result = m_inner.SendScsi(handle, request);
  const int64_t micros = MicrosSince(start);

  // The cdb length is capped at the array's size, so a larger cdbLength cannot make the span read
  // past it.
  json::Value line{{"t", record::kScsi},
                   {"path", path},
                   {"cdb", ToHex(std::span(request.cdb, std::min<size_t>(request.cdbLength, sizeof request.cdb)))},
                   {"dir", record::DirectionName(request.direction)},
                   {"len", request.dataLength},
                   {"timeoutMs", request.timeoutMs}};
  // The command still goes to the drive (a half-sent image is worse than an unreplayable
  // recording); the line says why it has no digest, and a replay never matches it.
  if (dataOut && hashed.Succeeded()) line["sha256"] = dataOutHash;
  if (dataOut && hashed.Failed()) line["sha256Error"] = hashed.detail();
  if (request.direction == ScsiDirection::FromDevice && hasData && !result.requestFailed) {
    // Only what the device moved: the buffer's length less the residue.
    const int64_t moved = std::clamp<int64_t>(static_cast<int64_t>(request.dataLength) - result.resid, 0,
                                              static_cast<int64_t>(request.dataLength));
    // A copy, so hashing the serial below changes the recording and not the caller's data.
    std::vector<uint8_t> dataIn(request.data, request.data + moved);
    // HashIdentifySerial gets a pointer without a length, hence the size test before it.
    if (!m_keepSerial && dataIn.size() >= 512 && record::IsIdentifyBlock(request.cdb, request.cdbLength)) {
      record::HashIdentifySerial(dataIn.data());
    }
    line["dataIn"] = ToHex(dataIn);
  }
  line["failed"] = result.requestFailed;
  line["errno"] = result.error;
  line["status"] = result.scsiStatus;
  line["host"] = result.hostStatus;
  line["driver"] = result.driverStatus;
  line["resid"] = result.resid;
  line["sense"] = ToHex(std::span(request.sense, std::min<size_t>(result.senseLength, kSenseBufferSize)));
  line["us"] = micros;
  m_file.WriteLine(line);
  return result;
}

}  // namespace cobaltix
