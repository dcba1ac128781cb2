#pragma once
// A file that comes from outside the program (catalogue, settings, simulation file,
// firmware image, certificates), opened so that it can neither hang nor flood its reader:
// read-only and non-blocking (a FIFO in its place does not wait for a writer), accepted
// only when it is a regular file (not a device such as /dev/zero, a FIFO or a folder) no
// larger than a cap that fits its kind. The descriptor is closed when the object ends.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/CUniqueFd.h"

namespace cobaltix {

class CRegularFile {
 public:
  // Whether a symbolic link as the last component of the path is followed. A file the
  // program keeps beside itself is never a link; a file an administrator names may be.
  enum class Links { kFollow, kRefuse };

  CRegularFile() = default;
  ~CRegularFile() = default;
  CRegularFile(const CRegularFile&) = delete;
  CRegularFile& operator=(const CRegularFile&) = delete;

  // Opens path and checks it; false with Error() telling why (the object is then closed).
  bool Open(const std::string& path, uint64_t maxBytes, Links links);
  void Close();
  bool IsOpen() const { return m_fd.Valid(); }
  int Fd() const { return m_fd.Get(); }
  // The size when it was opened.
  uint64_t Size() const { return m_size; }
  // Why the last Open or read failed: "not a regular file", "larger than 1048576 bytes" …
  const std::string& Error() const { return m_error; }

  // Reads exactly size bytes from the start into buffer; false when the file gives fewer.
  bool ReadExactly(uint8_t* buffer, size_t size);
  // Reads the whole file (at most the cap given to Open) into text.
  bool ReadAll(std::string& text);
  // The path the kernel gives the open file (symbolic links resolved); empty when unknown.
  std::string RealPath() const;

  // Open and ReadAll in one step; false (text empty, error set when given) on any failure.
  static bool ReadText(const std::string& path, uint64_t maxBytes, Links links, std::string& text,
                       std::string* error = nullptr);

 private:
  bool Fail(std::string why);

  CUniqueFd m_fd;
  uint64_t m_size = 0;
  uint64_t m_maxBytes = 0;
  std::string m_error;
};

}  // namespace cobaltix
