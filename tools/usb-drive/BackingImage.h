#pragma once
// The raw disk image behind the drive, open for reading and writing; closed with the object.
#include <cstdint>
#include <string>

namespace cobaltix::usbdrive {

class BackingImage {
 public:
  BackingImage() = default;
  ~BackingImage();
  BackingImage(const BackingImage&) = delete;
  BackingImage& operator=(const BackingImage&) = delete;

  // False with error set when the file cannot be opened or is no image of whole blocks.
  bool Open(const std::string& path, std::string* error);
  int Fd() const { return m_fd; }
  uint64_t Bytes() const { return m_bytes; }

 private:
  int m_fd = -1;
  uint64_t m_bytes = 0;
};

}  // namespace cobaltix::usbdrive
