// cobaltix-cli report [--json] [DEVICE]: what support needs in one place, for a user to
// attach to a question: program and kernel, the candidate drives with their bridge, what
// IDENTIFY says about identity and DOWNLOAD MICROCODE, the settings in use, the last update
// history records and where a recording is. It only reads: nothing is sent anywhere and
// no drive is written to.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BuildInfo.h"
#include "cli/CliCommands.h"
#include "cli/TerminalText.h"
#include "common/CSettingsFile.h"
#include "common/StatusCodes.h"
#include "device/CAtaDevice.h"
#include "firmware/CUpdateHistory.h"
#include "firmware/UpdateRecord.h"
#include "platform/factory/PlatformFactory.h"
#include "platform/factory/SystemJournalFactory.h"
#include "platform/record/JsonValue.h"
#include "platform/record/RecordFormat.h"

namespace cobaltix::cli {

namespace {

constexpr const char* kUsage = "usage: cobaltix-cli report [--json] [DEVICE]\n";
constexpr size_t kReportDiskLimit = 64;
constexpr int kLanguages = 8;

// How many of the newest update history records the report shows.
constexpr size_t kHistoryRecords = 5;

// IDENTIFY words that tell whether and how the drive takes DOWNLOAD MICROCODE.
constexpr int kWordCommandSetSupported = 83;    // bit 0: DOWNLOAD MICROCODE supported
constexpr int kWordCommandSetEnabled = 86;      // bit 0: DOWNLOAD MICROCODE enabled
constexpr int kWordCommandSetDefault = 87;      // tells whether words 85-87 are valid
constexpr int kWordCommandSetSupported2 = 119;  // bit 4: DOWNLOAD MICROCODE DMA supported
constexpr int kWordCommandSetEnabled2 = 120;    // bit 4: DOWNLOAD MICROCODE DMA enabled
constexpr int kWordMinSegmentBlocks = 234;      // mode 03h: fewest 512-byte blocks a segment
constexpr int kWordMaxSegmentBlocks = 235;      // mode 03h: most 512-byte blocks a segment
constexpr uint16_t kBitDownloadMicrocode = 1u << 0;
constexpr uint16_t kBitDownloadMicrocodeDma = 1u << 4;

uint16_t Word(const uint8_t* identify, int word) {
  return static_cast<uint16_t>(identify[2 * word] | identify[2 * word + 1] << 8);
}

// Words 83, 87, 119 and 120 say they hold valid bits with bit 14 set and bit 15 clear;
// word 87 vouches for word 86.
bool WordValid(uint16_t value) { return (value & 0xC000) == 0x4000; }

std::string Hex4(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

std::string AtaText(const uint8_t* identify, int offset, int length) {
  std::vector<char> text(static_cast<size_t>(length) + 1);
  GetAtaString(identify, offset, length, text.data(), static_cast<int>(text.size()));
  return std::string(text.data(), strnlen(text.data(), text.size()));
}

// An address without the user name and password it may carry (http://user:pw@host/...).
std::string WithoutCredentials(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const size_t hostStart = scheme + 3;
  const size_t pathStart = url.find_first_of("/?#", hostStart);
  const size_t at = url.rfind('@', pathStart == std::string::npos ? url.size() : pathStart);
  if (at == std::string::npos || at < hostStart) return url;
  return url.substr(0, hostStart) + url.substr(at + 1);
}

JsonValue Str(const std::string& text) { return JsonValue::String(text); }

JsonValue DescribeDrive(Platform& platform, const std::string& path, bool listed, const UsbDiskRecord* record) {
  JsonValue drive = JsonValue::Object();
  DiskFacts facts;
  if (platform.Database().DescribeDisk(path, &facts)) {
    if (record != nullptr) {
      facts.vid = record->vid;
      facts.pid = record->pid;
      facts.friendlyName = record->friendlyName;
    }
    drive = record::FactsToJson(facts);
  } else {
    drive.Set("devicePath", Str(path));
  }
  drive.Set("devicePath", Str(path)).Set("listedAsUsbDisk", JsonValue::Bool(listed));

  CAtaDevice device(platform.Io());
  JsonValue identify = JsonValue::Object();
  DeviceResult code = device.Open(path);
  int error = device.LastError();
  uint8_t data[kIdentifySize] = {};
  if (status::Succeeded(code)) {
    identify.Set("transport", Str(device.Transport() == AtaTransport::kSat ? "usb" : "direct"));
    code = device.Identify(data);
    error = device.LastError();
    device.Close();
  }
  identify.Set("status", JsonValue::Number(code.value()));
  if (error != 0) identify.Set("error", Str(std::strerror(error)));
  if (status::Succeeded(code)) {
    uint8_t hashed[kIdentifySize];
    std::memcpy(hashed, data, sizeof hashed);
    record::HashIdentifySerial(hashed);
    const uint16_t w83 = Word(data, kWordCommandSetSupported);
    const uint16_t w86 = Word(data, kWordCommandSetEnabled);
    const uint16_t w119 = Word(data, kWordCommandSetSupported2);
    const uint16_t w120 = Word(data, kWordCommandSetEnabled2);
    identify.Set("model", Str(AtaText(data, kIdentifyModelOffset, kIdentifyModelLength)))
        .Set("revision", Str(AtaText(data, kIdentifyRevisionOffset, kIdentifyRevisionLength)))
        .Set("serialHash", Str(AtaText(hashed, 20, 20)))
        .Set("words", JsonValue::Object()
                          .Set("83", Str(Hex4(w83)))
                          .Set("86", Str(Hex4(w86)))
                          .Set("119", Str(Hex4(w119)))
                          .Set("120", Str(Hex4(w120)))
                          .Set("234", JsonValue::Number(Word(data, kWordMinSegmentBlocks)))
                          .Set("235", JsonValue::Number(Word(data, kWordMaxSegmentBlocks))))
        .Set("downloadMicrocode", JsonValue::Bool(WordValid(w83) && (w83 & kBitDownloadMicrocode)))
        .Set("downloadMicrocodeEnabled",
             JsonValue::Bool(WordValid(Word(data, kWordCommandSetDefault)) && (w86 & kBitDownloadMicrocode)))
        .Set("downloadMicrocodeDma", JsonValue::Bool(WordValid(w119) && (w119 & kBitDownloadMicrocodeDma)))
        .Set("downloadMicrocodeDmaEnabled", JsonValue::Bool(WordValid(w120) && (w120 & kBitDownloadMicrocodeDma)));
  }
  drive.Set("identify", std::move(identify));
  return drive;
}

JsonValue SettingsInUse() {
  const CSettingsFile settings = CSettingsFile::FromEnvironment();
  JsonValue urls = JsonValue::Object();
  for (int language = 0; language < kLanguages; ++language) {
    const std::string url = settings.ServerUrl(language);
    if (!url.empty()) urls.Set(settings::kUrlPrefix + std::to_string(language), Str(WithoutCredentials(url)));
  }
  const std::optional<long> enable = settings.EnableLanguage();
  return JsonValue::Object()
      .Set("file", Str(settings.Path()))
      .Set("language", JsonValue::Number(settings.Language()))
      .Set("enableLanguage", enable ? JsonValue::Number(*enable) : JsonValue())
      .Set("urls", std::move(urls))
      .Set("publisher", Str(settings.Publisher()))
      .Set("publisherCa", Str(settings.PublisherCa()));
}

// The newest records of the update history, the serial numbers hashed as everywhere else
// in the report.
JsonValue LastHistory(bool simulated) {
  std::unique_ptr<ISystemJournal> journal = CreateSystemJournal(simulated);
  CUpdateHistory history(CUpdateHistory::PathFromEnvironment(simulated), *journal, kProgramName);
  JsonValue out = JsonValue::Object().Set("file", history.Path().empty() ? JsonValue() : Str(history.Path()));
  JsonValue records = JsonValue::Array();
  const HistoryRead read = history.Read();
  if (history.Path().empty()) {
    out.Set("note", Str("no update history is kept for simulated drives"));
  } else if (!read.ok) {
    out.Set("note", Str(read.error));
  } else if (read.records.empty()) {
    out.Set("note", Str("no update history yet"));
  }
  for (size_t i = 0; i < read.records.size() && i < kHistoryRecords; ++i) {
    UpdateRecord record = read.records[i];
    if (!record.serial.empty()) record.serial = record::SerialHash(record.serial);
    records.Push(record.ToJson());
  }
  out.Set("records", std::move(records));
  if (read.damagedLines > 0) out.Set("damagedLines", JsonValue::Number(read.damagedLines));
  return out;
}

JsonValue RecordingHint() {
  const char* recording = std::getenv(record::kRecordVariable);
  JsonValue hint = JsonValue::Object();
  if (recording != nullptr && *recording != '\0') {
    hint.Set("file", Str(recording));
  } else {
    hint.Set("file", JsonValue());
  }
  return hint.Set("howTo", Str("run the failing command again with: cobaltix-cli --record FILE COMMAND ... "
                               "(the wizard: COBALTIX_RECORD=FILE cobaltix); attach FILE with this report"));
}

void PrintText(const JsonValue& report) {
  std::printf("Cobaltix %s on Linux %s%s\n", report["version"].AsString().c_str(), report["kernel"].AsString().c_str(),
              report["simulated"].AsBool() ? " (simulated drives)" : "");
  std::printf("\nDrives\n");
  if (report["drives"].Items().empty()) std::printf("  none found%s\n", ::geteuid() != 0 ? " (run as root)" : "");
  for (const JsonValue& d : report["drives"].Items()) {
    std::printf("  %s\n", Printable(d["devicePath"].AsString()).c_str());
    if (d.Has("vid")) {
      std::printf("    USB %04X:%04X bcdDevice %s, driver %s, %s\n", static_cast<unsigned>(d["vid"].AsNumber()),
                  static_cast<unsigned>(d["pid"].AsNumber()), Printable(d["bcdDevice"].AsString()).c_str(),
                  d["driver"].AsString().empty() ? "-" : d["driver"].AsString().c_str(),
                  Printable(d["friendlyName"].AsString()).c_str());
      std::printf("    dev %s, diskseq %lld, removable %s, max_hw_sectors_kb %s\n", d["dev"].AsString().c_str(),
                  static_cast<long long>(d["diskseq"].AsNumber()), d["removable"].AsBool() ? "yes" : "no",
                  d["queue"]["max_hw_sectors_kb"].AsString().c_str());
    }
    const JsonValue& id = d["identify"];
    if (id.Has("model")) {
      std::printf("    IDENTIFY: %s, revision %s, serial hash %s\n", Printable(id["model"].AsString()).c_str(),
                  Printable(id["revision"].AsString()).c_str(), id["serialHash"].AsString().c_str());
      const JsonValue& w = id["words"];
      std::printf("    DOWNLOAD MICROCODE: %s%s, DMA %s; words 83 %s 86 %s 119 %s 120 %s, segments %lld-%lld blocks\n",
                  id["downloadMicrocode"].AsBool() ? "supported" : "not supported",
                  id["downloadMicrocodeEnabled"].AsBool() ? " and enabled" : "",
                  id["downloadMicrocodeDma"].AsBool() ? "supported" : "not supported", w["83"].AsString().c_str(),
                  w["86"].AsString().c_str(), w["119"].AsString().c_str(), w["120"].AsString().c_str(),
                  static_cast<long long>(w["234"].AsNumber()), static_cast<long long>(w["235"].AsNumber()));
    } else {
      std::printf("    IDENTIFY: status %lld%s%s\n", static_cast<long long>(id["status"].AsNumber()),
                  id.Has("error") ? ", " : "", id["error"].AsString().c_str());
    }
  }
  const JsonValue& s = report["settings"];
  std::printf("\nSettings (%s)\n  Language %lld\n", s["file"].AsString().c_str(),
              static_cast<long long>(s["language"].AsNumber()));
  for (int language = 0; language < kLanguages; ++language) {
    const std::string key = settings::kUrlPrefix + std::to_string(language);
    if (s["urls"].Has(key)) std::printf("  %s %s\n", key.c_str(), Printable(s["urls"][key].AsString()).c_str());
  }
  std::printf("  Publisher %s\n  PublisherCA %s\n", Printable(s["publisher"].AsString()).c_str(),
              Printable(s["publisherCa"].AsString()).c_str());
  const JsonValue& h = report["history"];
  std::printf("\nUpdate history (%s), newest first\n", h["file"].IsNull() ? "none kept" : h["file"].AsString().c_str());
  if (h.Has("note")) std::printf("  %s\n", h["note"].AsString().c_str());
  for (const JsonValue& r : h["records"].Items()) {
    const std::optional<UpdateRecord> record = UpdateRecord::FromJson(r);
    std::printf("  %s\n", Printable(record ? record->Summary() : r.Text()).c_str());
  }
  const JsonValue& rec = report["recording"];
  std::printf("\nRecording\n");
  if (!rec["file"].IsNull()) std::printf("  this run is recorded to %s\n", rec["file"].AsString().c_str());
  std::printf("  %s\n", rec["howTo"].AsString().c_str());
  std::printf("\nThis report was only printed; Cobaltix sent it nowhere.\n");
}

}  // namespace

int RunReport(const Args& arguments) {
  Args args = arguments;
  const bool json = TakeFlag(args, "--json");
  if (args.size() > 1 || (args.size() == 1 && (args[0].empty() || args[0][0] == '-'))) {
    std::fprintf(stderr, "%s", kUsage);
    return kExitUsage;
  }
  std::unique_ptr<Platform> platform = CreatePlatformFromEnvironment();
  JsonValue drives = JsonValue::Array();
  const std::vector<UsbDiskRecord> disks = platform->Database().ListUsbDisks(kReportDiskLimit);
  if (args.size() == 1) {
    const UsbDiskRecord* listed = nullptr;
    for (const UsbDiskRecord& d : disks) listed = d.devicePath == args[0] ? &d : listed;
    drives.Push(DescribeDrive(*platform, args[0], listed != nullptr, listed));
  } else {
    for (const UsbDiskRecord& d : disks) drives.Push(DescribeDrive(*platform, d.devicePath, true, &d));
  }
  JsonValue report = JsonValue::Object();
  report.Set("program", Str("cobaltix"))
      .Set("version", Str(COBALTIX_FILE_VERSION))
      .Set("kernel", Str(record::KernelRelease()))
      .Set("simulated", JsonValue::Bool(platform->IsSimulated()))
      .Set("drives", std::move(drives))
      .Set("settings", SettingsInUse())
      .Set("history", LastHistory(platform->IsSimulated()))
      .Set("recording", RecordingHint());
  if (json) {
    std::printf("%s\n", report.Text().c_str());
  } else {
    PrintText(report);
  }
  return kExitOk;
}

}  // namespace cobaltix::cli
