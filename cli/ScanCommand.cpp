// cobaltix-cli scan: runs the drive enumeration and lists every candidate.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/CliCommands.h"
#include "cli/FirmwareCheck.h"
#include "cli/MicrocodeReport.h"
#include "cli/StepsSession.h"
#include "cli/TerminalText.h"
#include "common/JsonText.h"
#include "device/MicrocodeSupport.h"
#include "service/DriveStepsJson.h"

namespace cobaltix::cli {

namespace {

// Shown with --verbose when the system gives no disk list at all (no libudev).
constexpr char kTextNoDiskList[] = "cobaltix-cli: no USB disk list: %s\n";

// Always ten characters, so it fits the buffer with its terminating zero: mask 5 gives
// "0x00000005".
std::string MaskText(uint32_t mask) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", mask);
  return text;
}

// The separator goes in only once out holds text, so there is none at the front: "/a" and "/b"
// with "," give "/a,/b". An empty list gives an empty string, and empty parts at the start leave
// no separator behind.
std::string Join(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : separator) + p;
  return out;
}

// A null disks leaves the "disks" key out altogether, while an empty list still prints it as an
// empty array, so a reader can tell "not asked" from "none seen".
void PrintJson(const std::vector<DriveEntry>& rows, const std::vector<DiskSeen>* disks) {
  json::Value devices = json::Value::array();
  for (const DriveEntry& row : rows) {
    devices.push_back(json::Value{{"devicePath", row.devicePath},
                                  {"vid", row.vid},
                                  {"pid", row.pid},
                                  {"friendlyName", row.friendlyName},
                                  {"model", row.model},
                                  {"revision", row.revision},
                                  {"volumes", row.volumes},
                                  {"driveMask", row.driveMask},
                                  {"displayName", row.displayName},
                                  {"downloadMicrocode", MicrocodeSupportToJson(row.microcode)}});
  }
  json::Value out{{"devices", std::move(devices)}};
  if (disks != nullptr) {
    json::Value list = json::Value::array();
    for (const DiskSeen& disk : *disks) {
      // The detail is JSON null for an offered disk, and the reason for one that was not offered.
      list.push_back(json::Value{{"devicePath", disk.devicePath},
                                 {"vid", disk.vid},
                                 {"pid", disk.pid},
                                 {"friendlyName", disk.friendlyName},
                                 {"offered", disk.offered},
                                 {"status", disk.status},
                                 {"detail", disk.offered ? json::Value() : json::Value(disk.reason)}});
    }
    out["disks"] = std::move(list);
  }
  std::printf("%s\n", json::Text(out).c_str());
}

void PrintTable(const std::vector<DriveEntry>& rows) {
  if (rows.empty()) {
    std::printf("No supported drive found.\n");
    return;
  }
  // The header is row zero of the table, so it takes part in the width calculation and fixes the
  // column count. Each drive row below must give its cells in this order and number, because
  // widths is sized from the header and indexed by cell position.
  std::vector<std::vector<std::string>> table = {
      {"DEVICE", "VID", "PID", "MODEL", "REVISION", "VOLUMES", "DRIVEMASK", "FRIENDLY NAME", "DISPLAY NAME"}};
  for (const DriveEntry& row : rows) {
    // A drive without volumes shows "-", so that its column does not look skipped.
    table.push_back({Printable(row.devicePath), row.vid, row.pid, Printable(row.model), Printable(row.revision),
                     row.volumes.empty() ? "-" : Join(row.volumes, ","), MaskText(row.driveMask),
                     Printable(row.friendlyName), Printable(row.displayName)});
  }
  std::vector<size_t> widths(table[0].size(), 0);
  for (const auto& line : table) {
    for (size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], line[i].size());
  }
  for (const auto& line : table) {
    std::string text;
    for (size_t i = 0; i < line.size(); ++i) {
      text += line[i];
      // Each cell is filled up to its column's width plus a gap of two: "DEVICE" (6) over
      // "/dev/sdb" (8) gets 8 - 6 + 2 = 4 spaces. The subtraction cannot wrap, since the width is
      // the maximum over these same cells. The last cell gets no padding, so lines carry no
      // trailing spaces.
      if (i + 1 < line.size()) text += std::string(widths[i] - line[i].size() + 2, ' ');
    }
    std::printf("%s\n", text.c_str());
  }
}

void PrintDisks(const std::vector<DiskSeen>& disks) {
  std::printf("\nUSB disks seen: %zu\n", disks.size());
  for (const DiskSeen& disk : disks) {
    std::string line = Printable(disk.devicePath) + "  " + disk.vid + ":" + disk.pid + "  " +
                       (disk.friendlyName.empty() ? "-" : Printable(disk.friendlyName)) + "  ";
    if (disk.offered) {
      line += "offered";
    } else {
      line += "not offered: " + disk.reason;
      // A zero status is left out; a reason "busy" with status 5 reads "not offered: busy (status
      // 5)".
      if (disk.status != 0) line += " (status " + std::to_string(disk.status) + ")";
    }
    std::printf("%s\n", line.c_str());
  }
}

}  // namespace

// Finding no drive is still a success: only leftover arguments, a session that does not open or a
// failed listing give another exit status. Notices and errors go to stderr, which keeps stdout
// parseable with --json.
int RunScan(const Args& arguments, const GlobalOptions& options) {
  Args args = arguments;
  const bool json = TakeFlag(args, "--json");
  const bool verbose = TakeFlag(args, "--verbose");
  // The known flags have been taken out of the copy by now, so whatever is left is an argument
  // this command does not accept.
  if (!args.empty()) {
    std::fprintf(stderr, "usage: cobaltix-cli scan [--json] [--verbose]\n");
    return kExitUsage;
  }

  int exit = kExitUsage;
  std::unique_ptr<StepsSession> session = StepsSession::Open(options, exit);
  // Open has already printed the reason and set exit.
  if (!session) return exit;
  DriveList list;
  if (const StepResult listed = session->Steps().ListDrives(list); listed.Failed()) {
    std::fprintf(stderr, "cobaltix-cli: %s\n", listed.detail().c_str());
    return kExitStepRefused;
  }
  // Not an error: the supported drives are still listed, and only the additional disk list is
  // affected.
  if (verbose && !list.listDetail.empty()) std::fprintf(stderr, kTextNoDiskList, list.listDetail.c_str());

  const std::vector<DriveEntry>& rows = list.drives;
  const std::vector<DiskSeen>& disks = list.disks;
  if (json) {
    PrintJson(rows, verbose ? &disks : nullptr);
  } else {
    PrintTable(rows);
    if (verbose) PrintDisks(disks);
  }
  return kExitOk;
}

}  // namespace cobaltix::cli
