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
#include "cli/FirmwareCheck.h"
#include "cli/MicrocodeReport.h"
#include "cli/StepsSession.h"
#include "cli/TerminalText.h"
#include "common/CSettingsFile.h"
#include "common/HexText.h"
#include "common/JsonText.h"
#include "common/StatusCodes.h"
#include "device/CAtaDevice.h"
#include "device/DriveIdentity.h"
#include "device/MicrocodeSupport.h"
#include "firmware/UpdateRecord.h"
#include "platform/record/RecordFormat.h"
#include "service/DriveStepsJson.h"

namespace cobaltix::cli {

namespace {

constexpr const char* kUsage = "usage: cobaltix-cli report [--json] [DEVICE]\n";
// The limit handed to ListUsbDisks when the report gathers its drives.
constexpr size_t kReportDiskLimit = 64;
// Languages are numbered 0 to 7 here. SettingsInUse and PrintText both loop up to this value, so
// the addresses collected and the addresses printed cover the same range.
constexpr int kLanguages = 8;

// How many of the newest update history records the report shows.
constexpr size_t kHistoryRecords = 5;

// The raw IDENTIFY words behind "downloadMicrocode", shown as they came so that support can
// check the decoding: 83 and 86 bit 0 (the command), 119 and 120 bit 4 (mode 03h, with
// offsets), 234 and 235 (the segment sizes of mode 03h).
constexpr int kShownFlagWords[] = {kWordCommandSetSupported, kWordCommandSetEnabled, kWordFeaturesSupported,
                                   kWordFeaturesEnabled};
// These words are counts and are written as plain numbers, whereas the flag words above are
// written in hex so that single bits can be read off.
constexpr int kShownCountWords[] = {kWordMicrocodeMinBlocks, kWordMicrocodeMaxBlocks};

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

// Describes one disk as JSON: the facts known about it, then an "identify" object that is there
// even when the step was refused. A null record means the path is not in the USB disk listing; the
// facts then stay as DescribeDisk gave them.
json::Value DescribeDrive(StepsSession& session, const std::string& path, bool listed, const UsbDiskRecord* record) {
  json::Value drive;
  DiskFacts facts;
  if (session.Facts().Database().DescribeDisk(path, &facts)) {
    // The ids and the name from the listing replace those just read, so the entry agrees with the
    // list it was chosen from.
    if (record != nullptr) {
      facts.vid = record->vid;
      facts.pid = record->pid;
      facts.friendlyName = record->friendlyName;
    }
    // Replaces the whole value, so the keys below have to be set after it or they would be lost.
    drive = record::FactsToJson(facts);
  }
  drive["devicePath"] = path;
  drive["listedAsUsbDisk"] = listed;

  json::Value identify = json::Value::object();
  DiskIdentity identity;
  if (const StepResult taken = session.Steps().IdentifyDisk(path, identity); taken.Failed()) {
    // Null rather than a number, because no device step ran that could have given a status.
    identify["status"] = json::Value();
    identify["error"] = taken.detail();
    drive["identify"] = std::move(identify);
    return drive;
  }
  if (identity.opened) identify["transport"] = identity.usb ? "usb" : "direct";
  identify["status"] = ToInt(identity.status);
  if (identity.error != 0) identify["error"] = std::strerror(identity.error);
  // The readers below take a bare pointer, so both a success and the full size are required before
  // the data are decoded. Otherwise the entry has no model, and PrintText falls back to the status
  // line.
  if (status::Succeeded(identity.status) && identity.identifyData.size() == static_cast<size_t>(kIdentifySize)) {
    const uint8_t* data = identity.identifyData.data();
    json::Value words = json::Value::object();
    // The flag words become strings and the count words numbers. PrintText reads the first with
    // Text and the second with Number, so a change of type here needs one there.
    for (const int word : kShownFlagWords) words[std::to_string(word)] = Hex4(IdentifyWord(data, word));
    for (const int word : kShownCountWords) words[std::to_string(word)] = IdentifyWord(data, word);
    const DriveIdentity drive = ReadDriveIdentity(data);
    identify["model"] = drive.model;
    identify["revision"] = drive.revision;
    // The serial number stays out of the report; the hash still tells two drives apart.
    identify["serialHash"] = session.SerialHashOf(identity.serial);
    identify["words"] = std::move(words);
    identify["downloadMicrocode"] = MicrocodeSupportToJson(ReadMicrocodeSupport(data));
  }
  drive["identify"] = std::move(identify);
  return drive;
}

// Collects the settings as JSON. The addresses lose their credentials here, before either output
// form sees them, and a language without an address gets no key.
json::Value SettingsInUse() {
  const CSettingsFile settings = CSettingsFile::FromEnvironment();
  json::Value urls = json::Value::object();
  for (int language = 0; language < kLanguages; ++language) {
    const std::string url = settings.ServerUrl(language);
    if (!url.empty()) urls[settings::kUrlPrefix + std::to_string(language)] = WithoutCredentials(url);
  }
  const std::optional<long> enable = settings.EnableLanguage();
  return json::Value{{"file", settings.Path()},
                     {"language", settings.Language()},
                     {"enableLanguage", enable ? json::Value(*enable) : json::Value()},
                     {"urls", std::move(urls)},
                     {"publisher", settings.Publisher()},
                     {"publisherCa", settings.PublisherCa()}};
}

// The newest records of the update history, the serial numbers hashed as everywhere else
// in the report.
json::Value LastHistory(StepsSession& session) {
  // A history that cannot be read does not end the report: the reason goes into "note" and
  // "records" stays an empty array.
  HistoryListing read;
  const StepResult taken = session.Steps().ReadHistory(read);
  json::Value out{{"file", read.file.empty() ? json::Value() : json::Value(read.file)}};
  json::Value records = json::Value::array();
  // The failure comes first in this chain, because a failed read can leave the file name empty too
  // and would then pass for the case of simulated drives.
  if (taken.Failed()) {
    out["note"] = taken.detail();
  } else if (read.file.empty()) {
    out["note"] = "no update history is kept for simulated drives";
  } else if (read.records.empty()) {
    out["note"] = "no update history yet";
  }
  // The listing is newest first, so the leading entries are the ones wanted: of 7 records the loop
  // takes 0 to 4, and of 2 it takes both.
  for (size_t i = 0; i < read.records.size() && i < kHistoryRecords; ++i) {
    // A copy, so that the serial number can be replaced by its hash before the record is turned
    // into JSON, while the listing stays as it was read.
    UpdateRecord record = read.records[i];
    record.serial = session.SerialHashOf(record.serial);
    records.push_back(record.ToJson());
  }
  out["records"] = std::move(records);
  if (read.damagedLines > 0) out["damagedLines"] = read.damagedLines;
  return out;
}

// The file is null when this run is not being recorded, which PrintText tests before it names one.
// The instructions are given in both cases.
json::Value RecordingHint(const std::string& recording) {
  return json::Value{{"file", !recording.empty() ? json::Value(recording) : json::Value()},
                     {"howTo",
                      "run the failing command again with: cobaltix-cli --record FILE COMMAND ... "
                      "(the wizard: COBALTIX_RECORD=FILE cobaltix); attach FILE with this report"}};
}

// Text of a member for printf.
const char* Text(const json::Value& value, std::string_view key) { return json::String(value, key).c_str(); }
// The return type matches the %lld of the printf calls below, which do not convert their
// arguments.
long long Number(const json::Value& value, std::string_view key) { return json::Number(value, key); }

// Prints from the finished JSON report and not from the structures behind it, so both forms show
// the same data. The key names used here must therefore match those written by DescribeDrive,
// SettingsInUse, LastHistory, RecordingHint and RunReport.
void PrintText(const json::Value& report) {
  std::printf("Cobaltix %s on Linux %s%s\n", Text(report, "version"), Text(report, "kernel"),
              json::Flag(report, "simulated") ? " (simulated drives)" : "");
  std::printf("\nDrives\n");
  const json::Value& drives = json::Items(report, "drives");
  // The hint depends on the effective user id, the one that counts for access rights, so it does
  // not appear for a program already running as root.
  if (drives.empty()) std::printf("  none found%s\n", ::geteuid() != 0 ? " (run as root)" : "");
  for (const json::Value& d : drives) {
    std::printf("  %s\n", Printable(json::String(d, "devicePath")).c_str());
    // Stands for the whole set of facts: without it the USB line and the dev line are both left
    // out, and the entry goes on with IDENTIFY.
    if (json::Has(d, "vid")) {
      std::printf("    USB %04X:%04X bcdDevice %s, driver %s, %s\n", static_cast<unsigned>(Number(d, "vid")),
                  static_cast<unsigned>(Number(d, "pid")), Printable(json::String(d, "bcdDevice")).c_str(),
                  json::String(d, "driver").empty() ? "-" : Text(d, "driver"),
                  Printable(json::String(d, "friendlyName")).c_str());
      std::printf("    dev %s, diskseq %lld, removable %s, max_hw_sectors_kb %s\n", Text(d, "dev"),
                  Number(d, "diskseq"), json::Flag(d, "removable") ? "yes" : "no",
                  Text(json::Member(d, "queue"), "max_hw_sectors_kb"));
    }
    const json::Value& id = json::Member(d, "identify");
    // DescribeDrive writes the model together with the hash, the words and the microcode claims,
    // so this one key vouches for the others.
    if (json::Has(id, "model")) {
      std::printf("    IDENTIFY: %s, revision %s, serial hash %s\n", Printable(json::String(id, "model")).c_str(),
                  Printable(json::String(id, "revision")).c_str(), Text(id, "serialHash"));
      const json::Value& w = json::Member(id, "words");
      // Turned back from JSON into the structure so that the wording is the same as in identify
      // and check.
      std::printf("    DOWNLOAD MICROCODE: %s\n",
                  MicrocodeSummary(MicrocodeSupportFromJson(json::Member(id, "downloadMicrocode"))).c_str());
      // The word numbers are typed out in the format, so a word added to kShownFlagWords or
      // kShownCountWords appears in the JSON form but not here until this line names it.
      std::printf("    IDENTIFY words: 83 %s, 86 %s, 119 %s, 120 %s, 234 %lld, 235 %lld\n", Text(w, "83"),
                  Text(w, "86"), Text(w, "119"), Text(w, "120"), Number(w, "234"), Number(w, "235"));
    } else {
      std::printf("    IDENTIFY: status %lld%s%s\n", Number(id, "status"), json::Has(id, "error") ? ", " : "",
                  Text(id, "error"));
    }
  }
  const json::Value& s = json::Member(report, "settings");
  std::printf("\nSettings (%s)\n  Language %lld\n", Text(s, "file"), Number(s, "language"));
  const json::Value& urls = json::Member(s, "urls");
  // Builds the same keys as SettingsInUse and skips those it left out, which lists the addresses
  // in the order of the language numbers.
  for (int language = 0; language < kLanguages; ++language) {
    const std::string key = settings::kUrlPrefix + std::to_string(language);
    if (json::Has(urls, key)) std::printf("  %s %s\n", key.c_str(), Printable(json::String(urls, key)).c_str());
  }
  std::printf("  Publisher %s\n  PublisherCA %s\n", Printable(json::String(s, "publisher")).c_str(),
              Printable(json::String(s, "publisherCa")).c_str());
  const json::Value& h = json::Member(report, "history");
  std::printf("\nUpdate history (%s), newest first\n",
              json::Member(h, "file").is_null() ? "none kept" : Text(h, "file"));
  if (json::Has(h, "note")) std::printf("  %s\n", Text(h, "note"));
  for (const json::Value& r : json::Items(h, "records")) {
    // A record that cannot be read back is printed as its JSON text, so it is not lost from the
    // list. The serial number in it is already a hash.
    const std::optional<UpdateRecord> record = UpdateRecord::FromJson(r);
    std::printf("  %s\n", Printable(record ? record->Summary() : json::Text(r)).c_str());
  }
  const json::Value& rec = json::Member(report, "recording");
  std::printf("\nRecording\n");
  if (!json::Member(rec, "file").is_null()) std::printf("  this run is recorded to %s\n", Text(rec, "file"));
  std::printf("  %s\n", Text(rec, "howTo"));
  std::printf("\nThis report was only printed; Cobaltix sent it nowhere.\n");
}

}  // namespace

// Gathers everything into one JSON value and prints that in the chosen form. Once the session is
// open the exit status is 0: a drive that fails or a history that cannot be read is told inside
// the report.
int RunReport(const Args& arguments, const GlobalOptions& options) {
  Args args = arguments;
  const bool json = TakeFlag(args, "--json");
  // DEVICE may be left out, unlike for identify. An empty word or one with a leading dash is
  // treated as a wrong call.
  if (args.size() > 1 || (args.size() == 1 && (args[0].empty() || args[0][0] == '-'))) {
    std::fprintf(stderr, "%s", kUsage);
    return kExitUsage;
  }
  int exit = kExitUsage;
  std::unique_ptr<StepsSession> session = StepsSession::Open(options, exit);
  if (!session) return exit;
  json::Value drives = json::Value::array();
  // Read even when a DEVICE is given, because the report also tells whether that device is among
  // the listed USB disks.
  const std::vector<UsbDiskRecord> disks = session->Facts().Database().ListUsbDisks(kReportDiskLimit);
  if (args.size() == 1) {
    const UsbDiskRecord* listed = nullptr;
    // Points into disks, which must not be changed while the pointer is in use. Should two entries
    // share the path, the later one is kept.
    for (const UsbDiskRecord& d : disks) listed = d.devicePath == args[0] ? &d : listed;
    // A path outside the listing is still described; listed is then null and "listedAsUsbDisk"
    // becomes false.
    drives.push_back(DescribeDrive(*session, args[0], listed != nullptr, listed));
  } else {
    for (const UsbDiskRecord& d : disks) drives.push_back(DescribeDrive(*session, d.devicePath, true, &d));
  }
  const json::Value report{{"program", "cobaltix"},
                           {"version", COBALTIX_FILE_VERSION},
                           {"kernel", record::KernelRelease()},
                           {"simulated", session->IsSimulated()},
                           {"drives", std::move(drives)},
                           {"settings", SettingsInUse()},
                           {"history", LastHistory(*session)},
                           {"recording", RecordingHint(session->RecordFile())}};
  if (json) {
    std::printf("%s\n", json::Text(report).c_str());
  } else {
    PrintText(report);
  }
  return kExitOk;
}

}  // namespace cobaltix::cli
