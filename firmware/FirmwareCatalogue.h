#pragma once
// The local firmware catalogue: "Orlet.ini" in the firmware folder tells, for a device's
// model and firmware revision, whether an image applies and which file it is.
//
// [Firmware]
// 0000model=VALDREN ORLET-2T     model exactly as IDENTIFY reports it (40 characters)
// 0000rev=0105                   the newest revision, the one the image installs (8)
// 0000rev0000=0102               revisions the image may be installed over (8 each)
// 0000=ORLET2T_0105.bin          the image, a file inside the firmware folder (260)
//
// Entries are numbered 0000, 0001, ... without gaps (five digits from 10000 on); the first
// entry naming the device's model decides. Comparisons are whole-string and case-sensitive.
#include <cstdint>
#include <functional>
#include <string>

#include "device/AtaTypes.h"

namespace cobaltix {

// Outcomes of a lookup; not status codes.
inline constexpr int FWCAT_FOUND = 0;        // an image applies; its path is returned
inline constexpr int FWCAT_LATEST = 1;       // the device already has the newest revision
inline constexpr int FWCAT_NO_PATH = 2;      // listed, but no image for this revision
inline constexpr int FWCAT_UNSUPPORTED = 3;  // no catalogue, model not listed, or no newest revision

inline constexpr char kCatalogueFileName[] = "Orlet.ini";
inline constexpr char kCatalogueSection[] = "Firmware";

// Capacities in characters, without the terminator.
inline constexpr size_t kCatalogueModelChars = 40;
inline constexpr size_t kCatalogueRevisionChars = 8;
inline constexpr size_t kCatalogueImageNameChars = 260;
inline constexpr size_t kCataloguePathChars = 269;  // firmware folder and catalogue path
inline constexpr size_t kImagePathChars = 260;
// A catalogue of 10,000 entries is about 1.5 MB; a file far larger is not a catalogue.
inline constexpr uint64_t kMaxCatalogueBytes = 16 << 20;

// Looks the device (its IDENTIFY data) up in firmwareFolder/Orlet.ini. imagePath receives
// the image's full path for FWCAT_FOUND and is emptied otherwise. The catalogue is read
// once per call; nothing is written. A catalogue value longer than its field, or with a
// control character in it, never matches. FWCAT_FOUND says only that the image exists:
// CheckFirmwareImage (FirmwareImage.h) tells whether it can be used.
// newestRevision, when given, receives the revision the image installs (FWCAT_FOUND only).
int LookupFirmware(const std::string& firmwareFolder, const DEVICE_INFO& device, std::string& imagePath,
                   std::string* newestRevision = nullptr);

// One value of the catalogue's section, cut to maxChars characters; empty when absent.
using CatalogueReader = std::function<std::string(const std::string& key, size_t maxChars)>;
// The search itself over an already opened catalogue; LookupFirmware uses it with a reader
// that holds the file in memory.
int LookupFirmwareIn(const CatalogueReader& read, const std::string& firmwareFolder, const DEVICE_INFO& device,
                     std::string& imagePath, std::string* newestRevision = nullptr);

// True when an image name from the catalogue names a file inside the firmware folder:
// not empty, not absolute, and without ".." components.
bool IsSafeImageName(const std::string& name);

}  // namespace cobaltix
