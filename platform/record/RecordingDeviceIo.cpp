#include "platform/record/RecordingDeviceIo.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/record/RecordFormat.h"

namespace cobaltix {

namespace {

int64_t MicrosSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

RecordingDeviceIo::RecordingDeviceIo(IDeviceIo& inner, IDeviceDatabase& database, RecordingFile& file, bool keepSerial)
    : m_inner(inner), m_database(database), m_file(file), m_bKeepSerial(keepSerial) {}

void RecordingDeviceIo::MarkDescribed(const std::string& devicePath) {
  std::lock_guard lock(m_mutex);
  m_described.insert(devicePath);
}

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
  const int64_t micros = MicrosSince(start);
  if (error != nullptr) *error = openError;

  JsonValue line = JsonValue::Object();
  line.Set("t", JsonValue::String(record::kOpen))
      .Set("path", JsonValue::String(path))
      .Set("ok", JsonValue::Bool(handle != kInvalidHandle))
      .Set("errno", JsonValue::Number(openError))
      .Set("us", JsonValue::Number(micros));
  if (handle != kInvalidHandle) {
    // What the engine may ask about the handle, taken now, so a replay can answer it.
    bool usb = m_inner.IsUsbBus(handle);
    uint32_t mediaType = 0;
    STORAGE_DEVICE_NUMBER number{};
    bool removable = false;
    line.Set("usb", JsonValue::Bool(usb));
    line.Set("mediaType", m_inner.GetMediaType(handle, &mediaType) ? JsonValue::Number(mediaType) : JsonValue());
    if (m_inner.GetDeviceNumber(handle, &number)) {
      line.Set("dev", JsonValue::Object()
                          .Set("major", JsonValue::Number(number.DeviceType))
                          .Set("minor", JsonValue::Number(number.DeviceNumber))
                          .Set("partition", JsonValue::Number(number.PartitionNumber)));
    } else {
      line.Set("dev", JsonValue());
    }
    line.Set("removable", m_inner.GetRemovableMedia(handle, &removable) ? JsonValue::Bool(removable) : JsonValue());
    DiskFacts facts;
    const bool known = m_database.DescribeDisk(path, &facts);
    uint64_t diskSeq = 0;
    if (!m_inner.GetDiskSeq(handle, &diskSeq)) diskSeq = known ? facts.diskseq : 0;
    line.Set("diskseq", JsonValue::Number(static_cast<int64_t>(diskSeq)));
    bool describe = false;
    {
      std::lock_guard lock(m_mutex);
      m_paths[handle] = path;
      m_closeLines[handle] = JsonValue::Object()
                                 .Set("t", JsonValue::String(record::kClose))
                                 .Set("path", JsonValue::String(path))
                                 .Set("dev", line["dev"])
                                 .Set("diskseq", line["diskseq"]);
      describe = known && m_described.insert(facts.devicePath).second;
    }
    if (describe) {
      m_file.WriteLine(
          JsonValue::Object().Set("t", JsonValue::String(kDrive)).Set("facts", record::FactsToJson(facts)));
    }
  }
  m_file.WriteLine(line);
  return handle;
}

void RecordingDeviceIo::Close(Handle handle) {
  m_inner.Close(handle);
  JsonValue line;
  {
    std::lock_guard lock(m_mutex);
    m_paths.erase(handle);
    auto it = m_closeLines.find(handle);
    if (it == m_closeLines.end()) return;
    line = std::move(it->second);
    m_closeLines.erase(it);
  }
  m_file.WriteLine(line);
}

ScsiResult RecordingDeviceIo::SendScsi(Handle handle, ScsiRequest& request) {
  const std::string path = PathOf(handle);
  const bool hasData = request.data != nullptr && request.dataLength > 0;
  std::string dataOutHash;
  if (request.direction == ScsiDirection::ToDevice && hasData) {
    dataOutHash = record::Sha256Hex(request.data, request.dataLength);
  }

  const auto start = std::chrono::steady_clock::now();
  const ScsiResult result = m_inner.SendScsi(handle, request);
  const int64_t micros = MicrosSince(start);

  JsonValue line = JsonValue::Object();
  line.Set("t", JsonValue::String(record::kScsi))
      .Set("path", JsonValue::String(path))
      .Set("cdb",
           JsonValue::String(record::ToHex(request.cdb, std::min<size_t>(request.cdbLength, sizeof request.cdb))))
      .Set("dir", JsonValue::String(record::DirectionName(request.direction)))
      .Set("len", JsonValue::Number(request.dataLength))
      .Set("timeoutMs", JsonValue::Number(request.timeoutMs));
  if (!dataOutHash.empty()) line.Set("sha256", JsonValue::String(dataOutHash));
  if (request.direction == ScsiDirection::FromDevice && hasData && !result.requestFailed) {
    // Only what the device moved: the buffer's length less the residue.
    const int64_t moved = std::clamp<int64_t>(static_cast<int64_t>(request.dataLength) - result.resid, 0,
                                              static_cast<int64_t>(request.dataLength));
    std::vector<uint8_t> dataIn(request.data, request.data + moved);
    if (!m_bKeepSerial && dataIn.size() >= 512 && record::IsIdentifyBlock(request.cdb, request.cdbLength)) {
      record::HashIdentifySerial(dataIn.data());
    }
    line.Set("dataIn", JsonValue::String(record::ToHex(dataIn.data(), dataIn.size())));
  }
  line.Set("failed", JsonValue::Bool(result.requestFailed))
      .Set("errno", JsonValue::Number(result.error))
      .Set("status", JsonValue::Number(result.scsiStatus))
      .Set("host", JsonValue::Number(result.hostStatus))
      .Set("driver", JsonValue::Number(result.driverStatus))
      .Set("resid", JsonValue::Number(result.resid))
      .Set("sense",
           JsonValue::String(record::ToHex(request.sense, std::min<size_t>(result.senseLength, kSenseBufferSize))))
      .Set("us", JsonValue::Number(micros));
  m_file.WriteLine(line);
  return result;
}

}  // namespace cobaltix
