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
#include "common/StatusCodes.h"
#include "common/StringTable.h"
#include "firmware/DownloadCount.h"
#include "service/DriveStepsJson.h"
#include "service/OutcomeMessages.h"

namespace cobaltix::cli {
namespace {

constexpr char kTextTakesEffectAfterPowerCycle[] =
    "The drive has saved the new firmware: it takes effect after the drive is power-cycled.";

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
void DrawProgress(const UpdateProgress& progress) {
  const int percent = progress.percent;
  const int filled = percent * kBarWidth / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(kBarWidth, '.');
  std::fprintf(stderr, "\r[%s] %3d%%  %llu / %llu bytes", bar.c_str(), percent,
               static_cast<unsigned long long>(progress.bytesSent),
               static_cast<unsigned long long>(progress.bytesTotal));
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

int RunUpdate(const Args& arguments, const GlobalOptions& options) {
  Args args = arguments;
  const bool json = TakeFlag(args, "--json");
  const bool yes = TakeFlag(args, "--yes");
  if (!args.empty()) {
    std::fprintf(stderr, "usage: cobaltix-cli update [--yes] [--json]\n");
    return kExitUsage;
  }

  int exit = kExitUsage;
  std::unique_ptr<StepsSession> session = StepsSession::Open(options, exit);
  if (!session) return exit;
  FirmwareCheck check = CheckFirmware(*session);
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
  // The update cannot be cancelled: a Ctrl-C, SIGTERM or SIGHUP during the run ends the
  // program only after the volumes are released and the user has been told the outcome.
  // Through the service the run goes on without this program; the hold keeps it to tell.
  CSignalHold hold;
  UpdateEnd end;
  const StepResult taken = session->Steps().UpdateDrive(
      check.driveId, check.imageSha256,
      [&](const UpdateProgress& p) {
        if (showProgress) DrawProgress(p);
      },
      end);
  if (taken.Failed()) {
    FirmwareReport refused = RefusedReport(taken);
    refused.model = report.model;
    refused.revision = report.revision;
    refused.imagePath = report.imagePath;
    refused.Print(json);
    return kExitStepRefused;
  }
  if (showProgress && (end.outcome == UpdateOutcome::kUpdated || end.outcome == UpdateOutcome::kFailed))
    std::fputc('\n', stderr);

  int exitStatus = kExitUpdateFailed;
  report.outcome = UpdateOutcomeWord(end.outcome);
  report.message = MessageText(MessageOf(end.outcome), kLanguageEnglish, end.newRevision);
  if (end.outcome == UpdateOutcome::kUpdated) {
    exitStatus = kExitOk;
    report.status = end.status;
    report.newRevision = end.newRevision;
    AddEvidence(report, end.newRevision, check.newestRevision, end.finalCount);
  } else if (end.outcome == UpdateOutcome::kOnBattery) {
    exitStatus = kExitOnBattery;
  } else if (end.outcome == UpdateOutcome::kLockFailed) {
    exitStatus = kExitLockFailed;
    report.status = end.status;
  } else {
    exitStatus = kExitUpdateFailed;
    report.status = end.status;
  }
  if (!end.detail.empty()) report.detail = end.detail;
  // The segment size the run chose, or why it could not send the image.
  if (!end.planDetail.empty()) {
    report.segmentPlan = end.planDetail;
    report.segmentBlocks.reset();
    if (end.planOk) report.segmentBlocks = end.planBlocks;
  }
  report.Print(json);
  if (end.historyKept && !end.historyWritten) {
    std::fprintf(stderr, "cobaltix-cli: %s (%s)\n", kTextHistoryNotWritten, Printable(end.historyError).c_str());
  }
  return exitStatus;
}

}  // namespace cobaltix::cli
