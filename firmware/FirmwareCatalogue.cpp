#include "firmware/FirmwareCatalogue.h"

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "common/CProfileReader.h"
#include "device/DriveIdentity.h"

namespace cobaltix {
namespace {

// Characters, not bytes, as the capacities are counted by the profile reader.
size_t CountChars(std::string_view text) {
  size_t chars = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  }
  return chars;
}

// A catalogue value that can stand for a name the drive reports: within its field (a
// longer value was cut by the reader and must not match by its first characters) and free
// of control characters, which no drive reports and which would name another file.
bool IsWholeName(std::string_view value, size_t capacity) {
  if (CountChars(value) > capacity) return false;
  for (char c : value) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Keys of entry N: "%04dmodel", "%04drev", "%04drev%04d" (N, then M) and "%04d".
std::string ModelKey(int entry) {
  char key[32];
  std::snprintf(key, sizeof key, "%04dmodel", entry);
  return key;
}
std::string NewestKey(int entry) {
  char key[32];
  std::snprintf(key, sizeof key, "%04drev", entry);
  return key;
}
std::string UpdatableKey(int entry, int position) {
  char key[40];
  std::snprintf(key, sizeof key, "%04drev%04d", entry, position);
  return key;
}
std::string ImageKey(int entry) {
  char key[32];
  std::snprintf(key, sizeof key, "%04d", entry);
  return key;
}

}  // namespace

bool IsSafeImageName(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (std::string_view(name).substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

int LookupFirmware(const std::string& firmwareFolder, const DEVICE_INFO& device, std::string& imagePath,
                   std::string* newestRevision) {
  imagePath.clear();
  if (newestRevision != nullptr) newestRevision->clear();
  if (firmwareFolder.empty()) return FWCAT_UNSUPPORTED;
  const std::string cataloguePath = JoinPath(firmwareFolder, kCatalogueFileName);
  // A catalogue path beyond the buffer the design reads it into cannot be found.
  if (CountChars(cataloguePath) > kCataloguePathChars) return FWCAT_UNSUPPORTED;

  // The catalogue lives beside the program: a link, a FIFO, a device or a file beyond any
  // catalogue's size is not one.
  CProfileReader catalogue;
  if (!catalogue.Load(cataloguePath, kMaxCatalogueBytes, CRegularFile::Links::kRefuse)) return FWCAT_UNSUPPORTED;

  return LookupFirmwareIn(
      [&catalogue](const std::string& key, size_t maxChars) {
        return catalogue.GetString(kCatalogueSection, key, {}, maxChars);
      },
      firmwareFolder, device, imagePath, newestRevision);
}

int LookupFirmwareIn(const CatalogueReader& read, const std::string& firmwareFolder, const DEVICE_INFO& device,
                     std::string& imagePath, std::string* newestRevision) {
  imagePath.clear();
  if (newestRevision != nullptr) newestRevision->clear();
  const DriveIdentity identity = ReadDriveIdentity(device.IdentifyData);
  const std::string& model = identity.model;
  const std::string& revision = identity.revision;

  // Each value is read one character beyond its field, so that a longer one is seen
  // whole and never matches by its first characters.
  for (int entry = 0;; ++entry) {
    std::string listedModel = read(ModelKey(entry), kCatalogueModelChars + 1);
    if (listedModel.empty()) return FWCAT_UNSUPPORTED;
    if (!IsWholeName(listedModel, kCatalogueModelChars) || listedModel != model) continue;

    // The first entry naming the model decides; later ones are never consulted.
    std::string newest = read(NewestKey(entry), kCatalogueRevisionChars + 1);
    if (newest.empty()) return FWCAT_UNSUPPORTED;
    if (IsWholeName(newest, kCatalogueRevisionChars) && newest == revision) return FWCAT_LATEST;

    for (int position = 0;; ++position) {
      std::string updatable = read(UpdatableKey(entry, position), kCatalogueRevisionChars + 1);
      if (updatable.empty()) return FWCAT_NO_PATH;
      if (IsWholeName(updatable, kCatalogueRevisionChars) && updatable == revision) break;
    }

    std::string imageName = read(ImageKey(entry), kCatalogueImageNameChars + 1);
    // The catalogue names files inside the firmware folder; a name that would reach
    // outside it, or that the system would read as another name, is not an image of this
    // catalogue.
    if (!IsWholeName(imageName, kCatalogueImageNameChars) || !IsSafeImageName(imageName)) return FWCAT_NO_PATH;
    std::string path = JoinPath(firmwareFolder, imageName);
    if (CountChars(path) > kImagePathChars) return FWCAT_NO_PATH;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return FWCAT_NO_PATH;
    imagePath = path;
    if (newestRevision != nullptr) *newestRevision = newest;
    return FWCAT_FOUND;
  }
}

}  // namespace cobaltix
