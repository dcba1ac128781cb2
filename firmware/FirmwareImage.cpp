#include "firmware/FirmwareImage.h"

#include <limits.h>
#include <stdlib.h>

#include <memory>

#include "common/StatusCodes.h"

namespace cobaltix {
namespace {

// The path with every link resolved; empty when it does not lead to anything.
std::string RealPathOf(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return {};
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace

UpdateStatus OpenFirmwareImage(CRegularFile& file, const std::string& imagePath, std::string& detail) {
  const std::string name = "image " + imagePath + ": ";
  if (!file.Open(imagePath, kMaxImageBytes, CRegularFile::Links::kRefuse)) {
    detail = name + file.Error();
    return status::kImageBad;
  }
  const uint64_t size = file.Size();
  if (size == 0) {
    detail = name + "empty";
  } else if (size % kImageBlockSize != 0) {
    detail = name + std::to_string(size) + " bytes is not a multiple of " + std::to_string(kImageBlockSize);
  } else {
    return status::kImageRead;
  }
  file.Close();
  return status::kImageBad;
}

ImageCheck CheckFirmwareImage(const std::string& firmwareFolder, const std::string& imagePath) {
  ImageCheck check;
  check.code = status::kImageBad;
  const std::string folder = RealPathOf(firmwareFolder);
  const std::string real = RealPathOf(imagePath);
  if (folder.empty()) {
    check.detail = "firmware folder " + firmwareFolder + " cannot be found";
    return check;
  }
  if (real.empty()) {
    check.detail = "image " + imagePath + ": cannot be found";
    return check;
  }
  // Resolved before anything is opened, so a link out of the folder is never followed.
  const std::string inside = folder == "/" ? folder : folder + "/";
  if (real.compare(0, inside.size(), inside) != 0) {
    check.detail = "image " + imagePath + ": leads out of the firmware folder to " + real;
    return check;
  }
  CRegularFile file;
  check.code = OpenFirmwareImage(file, real, check.detail);
  if (status::Failed(check.code)) return check;
  uint8_t block[kImageBlockSize];
  if (file.RealPath() != real) {
    check.detail = "image " + imagePath + ": changed while it was checked";
  } else if (!file.ReadExactly(block, sizeof block)) {
    check.detail = "image " + imagePath + ": " + file.Error();
  } else {
    check.realPath = real;
    return check;
  }
  check.code = status::kImageBad;
  return check;
}

}  // namespace cobaltix
