// cobaltix-cli update [--yes] [--json]: the wizard's whole update flow without windows:
// check, question, power check, lock, transfer with progress, new revision, release.
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "cli/CliCommands.h"
#include "cli/FirmwareCheck.h"
#include "cli/TerminalText.h"
#include "common/CSignalHold.h"
#include "common/ProgramFolder.h"
#include "common/StatusCodes.h"
#include "common/StringTable.h"
#include "firmware/CUpdateHistory.h"
#include "firmware/CUpdateRun.h"
#include "firmware/DownloadCount.h"
#include "platform/factory/PlatformFactory.h"
#include "platform/factory/SystemJournalFactory.h"

namespace cobaltix::cli {
namespace {

constexpr char kTextTakesEffectAfterPowerCycle[] =
    "The drive has saved the new firmware: it takes effect after the drive is power-cycled.";

constexpr auto kProgressPoll = std::chrono::milliseconds(100);
constexpr int kBarWidth = 40;

inline constexpr char kTextNeedsTerminal[] =
    "cobaltix-cli: the update must be confirmed; run it from a terminal or pass --yes";
inline constexpr char kTextPrompt[] = "Start the firmware update? [y/N] ";
inline constexpr char kTextHistoryNotWritten[] =
    "the update history could not be written; the update itself is not affected";
inline constexpr char kTextDeclined[] = "The firmware update was not started.";

// Asks on the terminal; true only for an explicit yes.
bool AskYes(const std::string& question) {
  std::fprintf(stderr, "%s\n\n%s", question.c_str(), kTextPrompt);
  std::fflush(stderr);
  // The C library's line reader: <iostream> would construct the standard streams and
  // their locale at every start of the program, for this one question.
  char* line = nullptr;
  size_t capacity = 0;
  const ssize_t length = getline(&line, &capacity, stdin);
  const std::unique_ptr<char, decltype(&std::free)> owned(line, &std::free);
  if (length < 0) return false;
  std::string answer(line, static_cast<size_t>(length));
  if (!answer.empty() && answer.back() == '\n') answer.pop_back();
  for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return answer == "y" || answer == "yes";
}

// One line redrawn in place: bar, percent and bytes.
void DrawProgress(const CUpdateRun& run) {
  const int percent = run.Progress();
  const int filled = percent * kBarWidth / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(kBarWidth, '.');
  std::fprintf(stderr, "\r[%s] %3d%%  %u / %u bytes", bar.c_str(), percent, run.BytesSent(), run.BytesTotal());
  std::fflush(stderr);
}

// No success without evidence: the revision the drive reports now against the catalogue's
// newest, and what the drive said after the last segment.
void AddEvidence(FirmwareReport& report, const std::string& now, const std::string& newest,
                 std::optional<uint8_t> finalCount) {
  const bool saved = finalCount == kCountSavedForPowerCycle;
  report.revisionMatches = now == newest;
  report.pendingPowerCycle = saved || (now != newest && finalCount == kCountApplied);
  if (*report.pendingPowerCycle) {
    report.note = kTextTakesEffectAfterPowerCycle;
  } else if (now != newest) {
    report.note = "The drive still reports firmware " + (now.empty() ? std::string("(unreadable)") : now) +
                  " instead of " + newest + ".";
  }
}

}  // namespace

int RunUpdate(const Args& arguments) {
  Args args = arguments;
  const bool json = TakeFlag(args, "--json");
  const bool yes = TakeFlag(args, "--yes");
  if (!args.empty()) {
    std::fprintf(stderr, "usage: cobaltix-cli update [--yes] [--json]\n");
    return kExitUsage;
  }

  std::unique_ptr<Platform> platform = CreatePlatformOrTellWhy();

  if (!platform) return kExitRecordingRefused;
  FirmwareCheck check = CheckFirmware(*platform, DefaultFirmwareFolder());
  if (!check.imageFound) {
    check.report.Print(json);
    return check.exitStatus;
  }

  FirmwareReport report = check.report;
  const std::string question = GetLocalString(kLanguageEnglish, kStrUpdateStarting) + "\n\n" +
                               GetLocalString(kLanguageEnglish, kStrUpdateRunningWarning);
  if (!yes) {
    if (!isatty(STDIN_FILENO)) {
      std::fprintf(stderr, "%s\n", kTextNeedsTerminal);
      return kExitUsage;
    }
    if (!AskYes(question)) {
      report.outcome = "declined";
      report.message = kTextDeclined;
      report.Print(json);
      return kExitUsage;
    }
  } else if (!json) {
    std::printf("%s\n\n", question.c_str());
    std::fflush(stdout);
  }

  const bool showProgress = isatty(STDERR_FILENO);
  std::unique_ptr<ISystemJournal> journal = CreateSystemJournal(platform->IsSimulated());
  CUpdateHistory history(CUpdateHistory::PathFromEnvironment(platform->IsSimulated()), *journal, kProgramName);
  CUpdateRun run(*platform, &history);
  // The update cannot be cancelled: a Ctrl-C, SIGTERM or SIGHUP during the run ends the
  // program only after the volumes are released and the user has been told the outcome.
  CSignalHold hold;
  const UpdateResult result = run.RunAll(check.device, check.imagePath, kProgressPoll, [&] {
    if (showProgress) DrawProgress(run);
  });
  if (showProgress && (result.outcome == UpdateOutcome::kUpdated || result.outcome == UpdateOutcome::kFailed)) {
    std::fputc('\n', stderr);
  }

  int exitStatus = kExitUpdateFailed;
  switch (result.outcome) {
    case UpdateOutcome::kUpdated:
      exitStatus = kExitOk;
      report.outcome = "updated";
      report.status = result.code;
      report.newRevision = result.newRevision;
      report.message = FormatLocalString(kLanguageEnglish, kStrUpdateSucceeded, {result.newRevision}) + "\n\n" +
                       GetLocalString(kLanguageEnglish, kStrPowerCycle);
      AddEvidence(report, result.newRevision, check.newestRevision, run.FinalCount());
      break;
    case UpdateOutcome::kOnBattery:
      exitStatus = kExitOnBattery;
      report.outcome = "onBattery";
      report.message = GetLocalString(kLanguageEnglish, kStrOnBattery);
      break;
    case UpdateOutcome::kLockFailed:
      exitStatus = kExitLockFailed;
      report.outcome = "lockFailed";
      report.status = result.code;
      report.message = GetLocalString(kLanguageEnglish, kStrCannotLock);
      break;
    case UpdateOutcome::kFailed:
      exitStatus = kExitUpdateFailed;
      report.outcome = "failed";
      report.status = result.code;
      report.message = GetLocalString(kLanguageEnglish, kStrUnexpectedError);
      break;
  }
  if (!result.detail.empty()) report.detail = result.detail;
  // The segment size the run chose, or why it could not send the image.
  if (!run.Plan().detail.empty()) {
    report.segmentPlan = run.Plan().detail;
    report.segmentBlocks.reset();
    if (run.Plan().ok) report.segmentBlocks = run.Plan().blocks;
  }
  report.Print(json);
  const HistoryWrite recorded = run.HistoryResult();
  if (recorded.kept && !recorded.written) {
    std::fprintf(stderr, "cobaltix-cli: %s (%s)\n", kTextHistoryNotWritten, Printable(recorded.error).c_str());
  }
  return exitStatus;
}

}  // namespace cobaltix::cli
