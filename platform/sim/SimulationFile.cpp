/*
 * Turns the text of a simulation file into a SimulationConfig and notices when it changes. Refresh
 * compares the file's stamp, then its text, then the parsed result, and reports true only when the
 * last differs, so callers can poll it cheaply. Parse picks the DiskN sections, orders them by
 * number and has ReadDisk fill one configuration from each. Missing or malformed numbers and flags
 * fall back to defaults instead of failing.
 */
#include "platform/sim/SimulationFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <sstream>

#include "common/CProfileReader.h"
#include "common/CRegularFile.h"

namespace cobaltix {
namespace {

// A file written less than this long ago may change again within the same timestamp tick,
// so its content is compared as well as its stamp.
constexpr time_t kSettleSeconds = 2;
// A simulation file is a few lines; anything far larger is not one and is not read.
constexpr uint64_t kMaxFileBytes = 1 << 20;

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // The size check must come first, because std::equal takes the length from a alone and would
  // read past a shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Accepts digits only, with an optional 0x in base 16: "0x1F" gives 31, while "-1", "0x" and "12 "
// give nullopt.
std::optional<uint32_t> ParseUnsigned(std::string_view text, int base) {
  if (base == 16 && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  // Ten digits of either base fit easily in 64 bits, so the loop cannot overflow and the range
  // check after it is reliable; 4294967296 is rejected there.
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
      digit = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// Reads typed values of one section. It keeps a reference to the reader and must not outlive it.
class DiskReader {
 public:
  DiskReader(const CProfileReader& reader, std::string section) : m_reader(reader), m_section(std::move(section)) {}

  std::string String(std::string_view key) const { return m_reader.GetString(m_section, key); }

  uint32_t Number(std::string_view key, uint32_t fallback, int base = 10) const {
    std::optional<std::string> value = m_reader.Get(m_section, key);
    if (!value) return fallback;
    return ParseUnsigned(*value, base).value_or(fallback);
  }

  bool Flag(std::string_view key, bool fallback) const {
    std::optional<std::string> value = m_reader.Get(m_section, key);
    if (!value) return fallback;
    std::optional<uint32_t> n = ParseUnsigned(*value, 10);
    // Any nonzero number is true; words such as "yes" do not parse and give the fallback.
    return n ? *n != 0 : fallback;
  }

  // Splits at commas, trims blanks and drops empty items: " /dev/sdb1, , sdb2" gives sdb1 and
  // sdb2.
  std::vector<std::string> List(std::string_view key) const {
    std::vector<std::string> items;
    std::string value = String(key);
    std::stringstream stream(value);
    std::string item;
    while (std::getline(stream, item, ',')) {
      size_t first = item.find_first_not_of(" \t");
      size_t last = item.find_last_not_of(" \t");
      if (first == std::string::npos) continue;
      item = item.substr(first, last - first + 1);
      // Volumes are kernel names; tolerate a device path.
      if (item.rfind("/dev/", 0) == 0) item.erase(0, 5);
      if (!item.empty()) items.push_back(item);
    }
    return items;
  }

 private:
  const CProfileReader& m_reader;
  std::string m_section;
};

// N of a section named DiskN, or nullopt.
std::optional<uint32_t> DiskIndex(std::string_view section) {
  if (section.size() <= 4 || !EqualsNoCase(section.substr(0, 4), "Disk")) return std::nullopt;
  std::optional<uint32_t> n = ParseUnsigned(section.substr(4), 10);
  // Section names are matched without regard to case, so "disk01" is index 1; "Disk" alone or
  // "DiskA" is no disk.
  if (!n || *n > static_cast<uint32_t>(kSimMaxDiskIndex)) return std::nullopt;
  return n;
}

SimDiskConfig ReadDisk(const CProfileReader& reader, const std::string& section, uint32_t index) {
  DiskReader d(reader, section);
  SimDiskConfig c;
  c.index = index;
  // Clamped before narrowing: 12345 in hex becomes 0xFFFF, where a bare cast would silently turn
  // it into 0x2345.
  c.vid = static_cast<uint16_t>(std::min<uint32_t>(d.Number("Vid", 0, 16), 0xFFFF));
  c.pid = static_cast<uint16_t>(std::min<uint32_t>(d.Number("Pid", 0, 16), 0xFFFF));
  c.friendlyName = d.String("FriendlyName");
  c.devicePath = d.String("DevicePath");
  // Everything except "ata", including a missing key, means USB.
  c.usbBus = !EqualsNoCase(d.String("Bus"), "ata");
  c.removable = d.Flag("Removable", false);
  c.present = d.Flag("Present", true);
  c.sat = d.Flag("Sat", true);
  c.model = d.String("Model");
  c.revision = d.String("Revision");
  c.volumes = d.List("Volumes");
  c.mounted = d.List("Mounted");
  c.busyVolumes = d.List("BusyVolumes");
  c.holders = d.List("Holders");
  c.serial = d.String("Serial");
  c.diskSeq = d.Number("DiskSeq", 0);
  c.maxTransferBytes = d.Number("MaxTransferBytes", kSimDefaultMaxTransferBytes);
  c.maxSegmentBlocks = d.Number("MaxSegmentBlocks", kSimDefaultMaxSegmentBlocks);
  c.rejectSegment = d.Number("RejectSegment", 0);
  c.newRevision = d.String("NewRevision");
  c.identifyAfterDownload = d.Flag("IdentifyAfterDownload", true);
  c.detachAfterSegment = d.Number("DetachAfterSegment", 0);
  c.imageBlocks = d.Number("ImageBlocks", 0);
  // Compared as SHA-256 prints it; a value that is no digest matches no image.
  c.imageSha256 = d.String("ImageSha256");
  std::transform(c.imageSha256.begin(), c.imageSha256.end(), c.imageSha256.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  c.microcodeMinBlocks = d.Number("MicrocodeMinBlocks", 1);
  c.microcodeMaxBlocks = d.Number("MicrocodeMaxBlocks", kSimFollowMaxSegment);
  const auto word = [&](const char* key, uint16_t fallback) {
    return static_cast<uint16_t>(std::min<uint32_t>(d.Number(key, fallback, 16), 0xFFFF));
  };
  // The fallback for each word is the value the fresh SimDiskConfig already holds, so its defaults
  // are kept in one place.
  c.word83 = word("Word83", c.word83);
  c.word86 = word("Word86", c.word86);
  c.word119 = word("Word119", c.word119);
  c.word120 = word("Word120", c.word120);
  c.completeCount = d.Number("CompleteCount", kSimDefaultCompleteCount, 16);
  c.appliedAfterSegment = d.Number("AppliedAfterSegment", 0);
  c.returnResponse = d.Flag("ReturnResponse", true);
  c.segmentDelayMs = std::min<uint32_t>(d.Number("SegmentDelayMs", 0), kSimMaxSegmentDelayMs);
  c.abandonOnInterrupt = d.Flag("AbandonOnInterrupt", false);
  return c;
}

}  // namespace

// Compares copies with the volume lists emptied, so edits to volumes, mounts, busy marks or
// holders leave the drive the same. A new field that may change on a living drive must be cleared
// here as well, or changing it could replace the drive and lose its state.
bool SimDiskConfig::SameDrive(const SimDiskConfig& other) const {
  SimDiskConfig a = *this;
  SimDiskConfig b = other;
  for (SimDiskConfig* c : {&a, &b}) {
    c->volumes.clear();
    c->mounted.clear();
    c->busyVolumes.clear();
    c->holders.clear();
  }
  return a == b;
}

// Device and inode reveal a file replaced by renaming, and the change time reveals an edit whose
// modification time was set back.
bool SimulationFile::Stamp::operator==(const Stamp& o) const {
  return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
         modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
         changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
}

SimulationFile::SimulationFile(std::string path) : m_path(std::move(path)) {}

SimulationFile::Stamp SimulationFile::StampOf(const std::string& path) {
  Stamp stamp;
  struct stat st {};
  // Anything but a regular file gives the default stamp, so a missing file and a directory look
  // alike.
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return stamp;
  stamp.exists = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.modified = st.st_mtim;
  stamp.changed = st.st_ctim;
  return stamp;
}

bool SimulationFile::Refresh() {
  // The stamp is taken before reading: if the file is written in between, the stored stamp is the
  // older one and the next call reads again.
  Stamp stamp = StampOf(m_path);
  time_t now = time(nullptr);
  bool settling = stamp.exists && now - stamp.modified.tv_sec < kSettleSeconds;
  // With a matching stamp the file is skipped only once it has settled; one modified a second ago
  // is read again on every call.
  if (m_read && stamp == m_stamp && !settling) return false;
  m_read = true;
  m_stamp = stamp;

  // A FIFO, a device or an oversized file reads as no file at all. Links are followed:
  // the user names this file.
  std::string text;
  if (stamp.exists) CRegularFile::ReadText(m_path, kMaxFileBytes, CRegularFile::Links::kFollow, text);
  // The same text needs no parsing. A file that vanished leaves text empty, which differs from
  // earlier content and so removes its disks.
  if (text == m_text) return false;
  m_text = std::move(text);
  SimulationConfig config = Parse(m_text);
  // Edits that do not alter the parsed values, such as spacing around list items, give an equal
  // configuration and are reported as no change.
  bool changed = !(config == m_config);
  m_config = std::move(config);
  return changed;
}

SimulationConfig SimulationFile::Parse(std::string_view text, DevicePaths paths) {
  CProfileReader reader;
  reader.LoadText(text);
  SimulationConfig config;
  std::vector<std::pair<uint32_t, std::string>> sections;
  for (const std::string& name : reader.Sections()) {
    if (std::optional<uint32_t> n = DiskIndex(name)) sections.emplace_back(*n, name);
  }
  // Sorts by number, then name: Disk2 comes before Disk10, and Disk01 before Disk1. The duplicate
  // check below relies on equal numbers being neighbours.
  std::sort(sections.begin(), sections.end());
  for (const auto& [index, name] : sections) {
    // Disk1 and Disk01 name one disk: only one of them counts.
    if (!config.disks.empty() && config.disks.back().index == index) continue;
    SimDiskConfig disk = ReadDisk(reader, name, index);
    if (disk.devicePath.empty() && paths == DevicePaths::kRequired) continue;  // nothing could open or name it
    config.disks.push_back(std::move(disk));
  }
  std::optional<uint32_t> ac = ParseUnsigned(reader.GetString("Power", "ACLineStatus"), 10);
  // Only 0 and 1 are passed through; a missing, malformed or other value becomes 255.
  config.acLineStatus = (ac && (*ac == 0 || *ac == 1)) ? static_cast<int>(*ac) : 255;
  return config;
}

}  // namespace cobaltix
