/*
 * Decides whether a file can serve as a firmware image from its location, size and readability;
 * the contents are not interpreted. CheckFirmwareImage resolves folder and image, compares the two
 * paths and passes the resolved one to OpenFirmwareImage, which leaves the file open on success so
 * that its caller can read on.
 */
#include "firmware/FirmwareImage.h"

#include <limits.h>
#include <stdlib.h>

#include <memory>

#include "common/StatusCodes.h"

namespace cobaltix {
namespace {

// The path with every link resolved; empty when it does not lead to anything.
std::string RealPathOf(const std::string& path) {
  // c_str() ends at an embedded NUL, so realpath would resolve a shorter name than the string
  // holds.
  if (path.empty() || path.find('\0') != std::string::npos) return {};
  // Given a null buffer, realpath allocates the result with malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace

RunResult OpenFirmwareImage(CRegularFile& file, const std::string& imagePath) {
  const std::string name = "image " + imagePath;
  if (!file.Open(imagePath, kMaxImageBytes, CRegularFile::Links::kRefuse)) {
    return RunResult(status::kImageBad, file.Error()).Within(name);
  }
  const uint64_t size = file.Size();
  std::string why;
  if (size == 0) {
    why = "empty";
  } else if (size % kImageBlockSize != 0) {
    why = std::to_string(size) + " bytes is not a multiple of " + std::to_string(kImageBlockSize);
  } else {
    return status::kImageRead;
  }
  file.Close();
  return RunResult(status::kImageBad, why).Within(name);
}

ImageCheck CheckFirmwareImage(const std::string& firmwareFolder, const std::string& imagePath) {
  const std::string name = "image " + imagePath;
  const std::string folder = RealPathOf(firmwareFolder);
  const std::string real = RealPathOf(imagePath);
  if (folder.empty()) return {{status::kImageBad, "firmware folder " + firmwareFolder + " cannot be found"}, {}};
  if (real.empty()) return {RunResult(status::kImageBad, "cannot be found").Within(name), {}};
  // Resolved before anything is opened, so a link out of the folder is never followed.
  const std::string inside = folder == "/" ? folder : folder + "/";
  // The trailing slash in the prefix keeps /fw from accepting /fw2/a.bin.
  if (real.compare(0, inside.size(), inside) != 0) {
    return {RunResult(status::kImageBad, "leads out of the firmware folder to " + real).Within(name), {}};
  }
  CRegularFile file;
  if (RunResult opened = OpenFirmwareImage(file, real); opened.Failed()) return {opened, {}};
  uint8_t block[kImageBlockSize];
  // The path may have come to lead elsewhere between resolving and opening, so the opened file's
  // own path is compared.
  if (file.RealPath() != real) return {RunResult(status::kImageBad, "changed while it was checked").Within(name), {}};
  // The size check guarantees at least one whole block; its bytes are discarded, only the read
  // counts.
  if (!file.ReadExactly(block, sizeof block)) return {RunResult(status::kImageBad, file.Error()).Within(name), {}};
  return {status::kImageRead, real};
}

}  // namespace cobaltix
