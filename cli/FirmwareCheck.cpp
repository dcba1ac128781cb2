/*
 * Finds out whether a firmware image applies to the attached drive and sums that up as an exit
 * status, an outcome word and a message. CheckFirmware lists the drives through the session, stops
 * unless there is exactly one, and has that one checked by the id the list gave it. A step that
 * could not be taken is turned into a report by RefusedReport. When an image applies, the result
 * also carries the digest and revision an update needs.
 */
#include "cli/FirmwareCheck.h"

#include <cstdio>

#include "cli/CliCommands.h"
#include "common/StatusCodes.h"
#include "common/StringTable.h"
#include "service/DriveStepsJson.h"
#include "service/OutcomeMessages.h"

namespace cobaltix::cli {

namespace {

// The outcome words of a step that was not taken, by its code.
const char* RefusedOutcome(StepStatus code) {
  // A code without a case of its own comes out as "failed", so a new StepStatus value needs a case
  // here to be told apart.
  switch (code) {
    case StepStatus::kBusy:
      return "busy";
    case StepStatus::kNotAuthorized:
      return "notAuthorized";
    case StepStatus::kNoSuchDrive:
      return "noDevice";
    case StepStatus::kImageMismatch:
      return "imageChanged";
    case StepStatus::kUnavailable:
      return "serviceUnavailable";
    default:
      return "failed";
  }
}

constexpr char kTextRefused[] = "The drive step was not taken: ";

}  // namespace

// Leaves status unset, because no device step gave a code: the JSON form then shows null and the
// text form has no status line.
FirmwareReport RefusedReport(const StepResult& refused) {
  FirmwareReport report;
  report.outcome = RefusedOutcome(refused.code());
  report.message = kTextRefused + refused.detail();
  report.detail = refused.detail();
  return report;
}

FirmwareCheck CheckFirmware(StepsSession& session) {
  FirmwareCheck check;
  DriveList list;
  if (const StepResult listed = session.Steps().ListDrives(list); listed.Failed()) {
    check.exitStatus = kExitStepRefused;
    check.report = RefusedReport(listed);
    return check;
  }

  if (list.drives.empty()) {
    check.exitStatus = kExitNoDevice;
    check.report.outcome = "noDevice";
    check.report.message = GetLocalString(kLanguageEnglish, kStrNoDevice);
    return check;
  }
  if (list.drives.size() > 1) {
    check.exitStatus = kExitSeveralDevices;
    check.report.outcome = "severalDevices";
    check.report.message = GetLocalString(kLanguageEnglish, kStrPluralDevices);
    return check;
  }

  // Refers into list, which must stay unchanged while drive is used. The identity is copied before
  // the check so that the report names the drive however the check ends.
  const DriveEntry& drive = list.drives.front();
  check.driveId = drive.id;
  check.report.model = drive.model;
  check.report.revision = drive.revision;
  check.report.microcode = drive.microcode;

  DriveCheck result;
  if (const StepResult checked = session.Steps().CheckDrive(drive.id, result); checked.Failed()) {
    check.exitStatus = kExitStepRefused;
    // RefusedReport starts from an empty report, so the identity read from the list is carried
    // over before it replaces the old one.
    FirmwareReport refused = RefusedReport(checked);
    refused.model = check.report.model;
    refused.revision = check.report.revision;
    refused.microcode = check.report.microcode;
    check.report = refused;
    return check;
  }
  // Word and message are set for every outcome first; the switch adds the exit status and replaces
  // the message just for kAvailable.
  check.report.outcome = CheckOutcomeWord(result.outcome);
  check.report.message = MessageText(MessageOf(result.outcome), kLanguageEnglish);
  switch (result.outcome) {
    // The path names the image that was found, but imageFound stays false, so it must not be taken
    // as ready to send.
    case CheckOutcome::kImageUnusable:
      check.report.imagePath = result.imagePath;
      check.exitStatus = kExitImageUnusable;
      check.report.status = ToInt(result.imageStatus);
      check.report.detail = result.imageDetail;
      break;
    case CheckOutcome::kAvailable:
      check.report.imagePath = result.imagePath;
      check.exitStatus = kExitOk;
      check.imageFound = true;
      check.imageSha256 = result.imageSha256;
      check.newestRevision = result.newestRevision;
      check.report.message = kTextUpdateAvailable;
      check.report.segmentBlocks = result.segmentBlocks;
      check.report.segmentPlan = result.segmentPlan;
      break;
    case CheckOutcome::kLatest:
      check.exitStatus = kExitAlreadyLatest;
      break;
    case CheckOutcome::kNoUpdate:
      check.exitStatus = kExitNoUpdate;
      break;
    case CheckOutcome::kUnsupported:
      check.exitStatus = kExitNotSupported;
      break;
  }
  return check;
}

}  // namespace cobaltix::cli
