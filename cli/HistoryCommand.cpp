// cobaltix-cli history [--json]: the update history, newest first.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/CliCommands.h"
#include "cli/FirmwareCheck.h"
#include "cli/StepsSession.h"
#include "cli/TerminalText.h"
#include "common/JsonText.h"

namespace cobaltix::cli {
namespace {

// Specific to this command: identify uses the same number for a device that failed.
constexpr int kExitHistoryUnreadable = 2;
inline constexpr char kTextNoHistoryKept[] =
    "No update history is kept for simulated drives; COBALTIX_HISTORY names a file to keep one in.";
inline constexpr char kTextEmpty[] = "No update has been recorded yet.";

// Prints two lines per record, and a third when there is a detail, in the order of the listing.
// The strings come from stored records, so they pass through Printable before they reach the
// terminal. Its results live until the printf call ends, which keeps the c_str() pointers valid.
void PrintText(const HistoryListing& history) {
  for (const UpdateRecord& r : history.records) {
    // An unset revisionAfter shows as a question mark, for example "A1 -> ?".
    std::printf("%s  %s  %s  %s  serial %s  %s -> %s\n", Printable(r.time).c_str(), Printable(r.outcome).c_str(),
                Printable(r.devicePath).c_str(), Printable(r.model).c_str(), Printable(r.serial).c_str(),
                Printable(r.revisionBefore).c_str(), Printable(r.revisionAfter.value_or("?")).c_str());
    std::printf("  image   %s (%lld bytes, sha256 %s)\n", Printable(r.imagePath).c_str(),
                static_cast<long long>(r.imageBytes), r.imageSha256.empty() ? "-" : Printable(r.imageSha256).c_str());
    std::printf("  result  status %lld, message %lld; %lld segment(s) of %lld bytes sent; USB %s:%s; %s %s\n",
                static_cast<long long>(r.status), static_cast<long long>(r.messageId),
                static_cast<long long>(r.segmentCount), static_cast<long long>(r.segmentBytes),
                Printable(r.vid).c_str(), Printable(r.pid).c_str(), Printable(r.program).c_str(),
                Printable(r.version).c_str());
    if (!r.detail.empty()) std::printf("  detail  %s\n", Printable(r.detail).c_str());
  }
}

}  // namespace

// Works on a copy because TakeFlag removes what it finds; whatever is left after that is an
// unknown argument and ends in the usage text.
int RunHistory(const Args& arguments, const GlobalOptions& options) {
  Args args = arguments;
  const bool json = TakeFlag(args, "--json");
  if (!args.empty()) {
    std::fprintf(stderr, "usage: cobaltix-cli history [--json]\n");
    return kExitUsage;
  }
  // Open hands back the exit status here when it gives no session; the first value just keeps it
  // defined.
  int exit = kExitUsage;
  std::unique_ptr<StepsSession> session = StepsSession::Open(options, exit);
  if (!session) return exit;
  HistoryListing read;
  if (const StepResult listed = session->Steps().ReadHistory(read); listed.Failed()) {
    std::fprintf(stderr, "cobaltix-cli: %s\n", listed.detail().c_str());
    return kExitHistoryUnreadable;
  }
  // Damaged lines do not fail the command: the readable records are still listed and the exit
  // status stays 0. The remark goes to stderr so that stdout remains one JSON object with --json.
  if (read.damagedLines > 0) {
    std::fprintf(stderr, "cobaltix-cli: %d damaged line(s) of %s skipped\n", read.damagedLines, read.file.c_str());
  }

  if (json) {
    json::Value records = json::Value::array();
    for (const UpdateRecord& record : read.records) records.push_back(record.ToJson());
    const json::Value out{{"file", read.file.empty() ? json::Value() : json::Value(read.file)},
                          {"records", std::move(records)},
                          {"damagedLines", read.damagedLines}};
    std::printf("%s\n", json::Text(out).c_str());
    return kExitOk;
  }
  // The missing file has to be tested first. It leaves no records either, so the other order would
  // tell the user of a simulated drive that nothing has been recorded yet.
  if (read.file.empty()) {
    std::printf("%s\n", kTextNoHistoryKept);
  } else if (read.records.empty()) {
    std::printf("%s\n", kTextEmpty);
  } else {
    PrintText(read);
  }
  return kExitOk;
}

}  // namespace cobaltix::cli
