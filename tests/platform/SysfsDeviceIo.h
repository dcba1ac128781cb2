#pragma once
// A device I/O layer for tests that answers from sysfs as the real adapter does (removable
// flag, media type, device number) and gives every disk the same IDENTIFY page. Under
// umockdev the sysfs it reads is the mocked one.
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include <unistd.h>

#include "platform/IDeviceIo.h"

namespace cobaltix::test {

class SysfsDeviceIo : public IDeviceIo {
 public:
  static constexpr const char* kModel = "VALDREN TEST DRIVE";
  static constexpr const char* kRevision = "FW01";

  Handle Open(const std::string& path, int* error) override {
    std::string name = path.substr(path.find_last_of('/') + 1);
    if (access(("/sys/class/block/" + name).c_str(), F_OK) != 0) {
      if (error) *error = ENOENT;
      return kInvalidHandle;
    }
    ++opens;
    m_names[m_next] = name;
    return m_next++;
  }
  void Close(Handle handle) override { m_names.erase(handle); }
  bool IsUsbBus(Handle) override { return true; }
  ScsiResult SendScsi(Handle, ScsiRequest& request) override {
    ScsiResult result;
    if (request.direction == ScsiDirection::FromDevice && request.dataLength >= 512) FillIdentify(request.data);
    return result;
  }
  bool GetMediaType(Handle handle, uint32_t* mediaType) override {
    bool removable = false;
    if (!GetRemovableMedia(handle, &removable)) return false;
    *mediaType = removable ? kMediaRemovable : kMediaFixed;
    return true;
  }
  bool GetDeviceNumber(Handle handle, STORAGE_DEVICE_NUMBER* number) override {
    std::string dev = Attr(handle, "dev");
    unsigned major = 0, minor = 0;
    if (std::sscanf(dev.c_str(), "%u:%u", &major, &minor) != 2) return false;
    *number = {major, minor, 0};
    return true;
  }
  bool GetRemovableMedia(Handle handle, bool* removable) override {
    std::string value = Attr(handle, "removable");
    if (value != "0" && value != "1") return false;
    *removable = value == "1";
    return true;
  }

  static void FillIdentify(uint8_t* data) {
    std::memset(data, 0, 512);
    PutAtaString(data + 54, 40, kModel);
    PutAtaString(data + 46, 8, kRevision);
  }

  int opens = 0;

 private:
  // ATA strings: blank-padded, two characters per word with the first in the high byte.
  static void PutAtaString(uint8_t* field, int length, const char* text) {
    for (int i = 0; i < length; ++i) {
      char c = i < static_cast<int>(std::strlen(text)) ? text[i] : ' ';
      field[i ^ 1] = static_cast<uint8_t>(c);
    }
  }
  std::string Attr(Handle handle, const std::string& attr) {
    auto it = m_names.find(handle);
    if (it == m_names.end()) return {};
    std::ifstream in("/sys/class/block/" + it->second + "/" + attr);
    std::string line;
    std::getline(in, line);
    return line;
  }

  std::map<Handle, std::string> m_names;
  Handle m_next = 3;
};

}  // namespace cobaltix::test
