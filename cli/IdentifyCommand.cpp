// cobaltix-cli identify DEVICE [--json]: IDENTIFY DEVICE on any device path, showing the
// transport the channel chose, the status code, model number and firmware revision.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cli/CliCommands.h"
#include "cli/FirmwareCheck.h"
#include "cli/MicrocodeReport.h"
#include "cli/StepsSession.h"
#include "cli/TerminalText.h"
#include "common/JsonText.h"
#include "common/StatusCodes.h"
#include "device/CAtaDevice.h"
#include "device/DriveEnumeration.h"
#include "device/DriveIdentity.h"
#include "device/MicrocodeSupport.h"
#include "service/DriveStepsJson.h"

namespace cobaltix::cli {

namespace {

// For a device that could not be opened or identified. A step that was not taken at all ends with
// kExitStepRefused instead.
constexpr int kExitDeviceFailed = 2;
constexpr const char* kUsage = "usage: cobaltix-cli identify DEVICE [--json]\n";

// Gives constant texts that need no freeing. A refusal by the bridge wins over the code, and a
// code without a case reads "failure".
const char* StatusMeaning(DeviceStatus code, bool bridgeRefused) {
  // The designed code stays 4; who refused is what a user needs to hear.
  if (bridgeRefused) return kReasonBridgeRefused;
  switch (code) {
    case status::kSuccess:
      return "success";
    case status::kNoMemory:
      return "out of memory for the transfer buffer";
    case status::kDeviceRejected:
      return "the device rejected the command";
    case status::kOpenFailed:
      return "the device could not be opened";
    case status::kPassThroughFailed:
      return "the ATA pass-through request failed (the disk may not understand ATA pass-through)";
    case status::kSatFailed:
      return "the SAT request failed (the USB bridge may not understand ATA pass-through)";
    default:
      return "failure";
  }
}

// Both values count: EACCES is the usual answer to missing file permissions, EPERM to an operation
// that needs more privilege.
bool IsPrivilegeError(int error) { return error == EACCES || error == EPERM; }

// Starts out as a failed open, so a report returned early already counts as a failure.
struct IdentifyReport {
  std::string devicePath;
  bool opened = false;
  bool usb = false;
  DeviceStatus status = status::kOpenFailed;
  int error = 0;  // errno behind a failed open or request
  uint32_t returned = 0;
  bool bridgeRefused = false;  // the USB bridge refused the ATA PASS-THROUGH block itself
  std::string model;
  std::string revision;
  MicrocodeSupport microcode;
  std::string message;  // why it failed, for people
};

// Fills the report in stages: the step was not taken, the device did not open, or it opened and
// was identified or not. The step's own result goes out through taken, because the report alone
// cannot tell a refused step from a failed open.
IdentifyReport RunOn(StepsSession& session, const std::string& path, StepResult& taken) {
  IdentifyReport report;
  report.devicePath = path;
  DiskIdentity identity;
  taken = session.Steps().IdentifyDisk(path, identity);
  // Just the message means something here; status still has its starting value, so the caller must
  // look at taken first.
  if (taken.Failed()) {
    report.message = taken.detail();
    return report;
  }
  // Copied before opened is tested, because the errno of a failed open is needed for the message
  // and for the privilege test at the end.
  report.status = identity.status;
  report.error = identity.error;
  if (!identity.opened) {
    report.message = "cannot open " + path;
    // With EACCES the message becomes, for example, "cannot open /dev/sdb: Permission denied". An
    // errno of 0 adds nothing, since its text would speak of success.
    if (report.error != 0) report.message += std::string(": ") + std::strerror(report.error);
  } else {
    report.opened = true;
    report.usb = identity.usb;
    report.returned = identity.returned;
    report.bridgeRefused = identity.bridgeRefused;
    // The size is tested along with the status because the two readers get a bare pointer and
    // cannot notice a shorter buffer.
    if (status::Succeeded(report.status) && identity.identifyData.size() == static_cast<size_t>(kIdentifySize)) {
      report.microcode = ReadMicrocodeSupport(identity.identifyData.data());
      const DriveIdentity drive = ReadDriveIdentity(identity.identifyData.data());
      report.model = drive.model;
      report.revision = drive.revision;
    } else {
      // The message grows in a fixed order: status and meaning, the remark on the bridge, the
      // step's detail in square brackets, then the errno text in round ones. Parts that are empty
      // are skipped.
      report.message = "IDENTIFY DEVICE failed with status " + std::to_string(ToInt(report.status)) + ": " +
                       StatusMeaning(report.status, report.bridgeRefused);
      if (report.bridgeRefused) report.message += ", so a drive behind it cannot be updated over it";
      if (!identity.detail.empty()) report.message += " [" + identity.detail + "]";
      if (report.error != 0) report.message += std::string(" (") + std::strerror(report.error) + ")";
    }
  }
  // Covers a failed open as well as a failed request. Simulated drives are left out because the
  // sentence speaks of what the real system refused.
  if (status::Failed(report.status) && !session.IsSimulated() && IsPrivilegeError(report.error)) {
    report.message += ". The system refused this even to root (the device may be in use or write-protected).";
  }
  return report;
}

void PrintJson(const IdentifyReport& r) {
  json::Value out{{"devicePath", r.devicePath},
                  {"transport", r.opened ? json::Value(r.usb ? "usb" : "direct") : json::Value()},
                  {"status", ToInt(r.status)},
                  {"model", r.model},
                  {"revision", r.revision}};
  // The keys downloadMicrocode, detail and error depend on the result, so a reader has to test for
  // them. Model and revision are there even after a failure, as empty strings.
  if (status::Succeeded(r.status)) out["downloadMicrocode"] = MicrocodeSupportToJson(r.microcode);
  if (status::Failed(r.status) && r.opened) out["detail"] = StatusMeaning(r.status, r.bridgeRefused);
  if (!r.message.empty()) out["error"] = r.message;
  std::printf("%s\n", json::Text(out).c_str());
}

// The table goes to stdout and the reason for a failure to stderr, so the two can be redirected
// apart.
void PrintTable(const IdentifyReport& r) {
  std::printf("%-10s %s\n", "Device", r.devicePath.c_str());
  std::printf("%-10s %s\n", "Transport", r.opened ? (r.usb ? "usb" : "direct") : "-");
  std::printf("%-10s %d (%s)\n", "Status", ToInt(r.status), StatusMeaning(r.status, r.bridgeRefused));
  if (status::Succeeded(r.status)) {
    std::printf("%-10s %s\n", "Model", Printable(r.model).c_str());
    std::printf("%-10s %s\n", "Revision", Printable(r.revision).c_str());
    std::printf("%-10s %s\n", "Microcode", MicrocodeSummary(r.microcode).c_str());
    // The buffer can have its full size although fewer bytes came back, which the size test in
    // RunOn does not notice. The note warns that the lines above may rest on bytes the drive did
    // not deliver.
    if (r.returned < static_cast<uint32_t>(kIdentifySize)) {
      std::printf("%-10s only %u of %d bytes of IDENTIFY data came back\n", "Note", r.returned, kIdentifySize);
    }
  }
  if (!r.message.empty()) std::fprintf(stderr, "cobaltix-cli: %s\n", r.message.c_str());
}

}  // namespace

int RunIdentify(const Args& arguments, const GlobalOptions& options) {
  Args args = arguments;
  // Tested before the arguments are counted, so that --help works without a DEVICE. Help that was
  // asked for goes to stdout with status 0; the same text after a wrong call goes to stderr with
  // status 1.
  if (TakeFlag(args, "--help") || TakeFlag(args, "-h")) {
    std::printf("%s", kUsage);
    return kExitOk;
  }
  const bool json = TakeFlag(args, "--json");
  // With the flags taken out, exactly one word may be left. A leading dash marks a mistyped option
  // such as --jsn, so it is not tried as a path.
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
    std::fprintf(stderr, "%s", kUsage);
    return kExitUsage;
  }
  int exit = kExitUsage;
  std::unique_ptr<StepsSession> session = StepsSession::Open(options, exit);
  if (!session) return exit;
  StepResult taken;
  const IdentifyReport report = RunOn(*session, args[0], taken);
  // A step that was not taken says nothing about the device, so neither form is printed and stdout
  // stays empty.
  if (taken.Failed()) {
    std::fprintf(stderr, "cobaltix-cli: %s\n", report.message.c_str());
    return kExitStepRefused;
  }
  if (json) {
    PrintJson(report);
    // Repeats the error outside the JSON object, so it is still seen when stdout goes to a file;
    // PrintTable does the same by itself.
    if (!report.message.empty()) std::fprintf(stderr, "cobaltix-cli: %s\n", report.message.c_str());
  } else {
    PrintTable(report);
  }
  return status::Succeeded(report.status) ? kExitOk : kExitDeviceFailed;
}

}  // namespace cobaltix::cli
