/*
 * Keeps the help texts of the command line in one constant table and prints them to a stream the
 * caller picks. The general usage takes the synopsis and summary of each row; the page of a single
 * command finds its row by name and prints synopsis, details and exit statuses. Both read the same
 * rows, so a command added to the table shows up in both. The version text comes from build-time
 * macros instead. No state is kept, so the functions can be called in any order.
 */
#include "cli/CommandHelp.h"

#include "BuildInfo.h"

namespace cobaltix::cli {
namespace {

// One row of the help table. The texts are printed as they stand: details and statuses have to
// bring their own line breaks, while synopsis and summary must not end in one, because the
// printing code adds it.
struct CommandPage {
  std::string_view name;
  const char* synopsis;
  const char* summary;
  const char* details;  // description and options
  bool checkStatuses;   // shares the exit statuses of check
  // Printed after the shared block when checkStatuses is set, so it then holds just the extra
  // lines. Use an empty string for nothing to add, not a null pointer, since it goes to a %s.
  const char* statuses;
};

// The numbers are typed out as text and nothing ties them to the kExit constants in
// cli/FirmwareCheck.h, so a changed constant, such as 10 for kExitAlreadyLatest, has to be changed
// here by hand too.
constexpr char kCheckStatuses[] =
    "  0   an image applies (check) / the drive was updated (update)\n"
    "  1   usage error\n"
    "  10  the drive already has the newest firmware\n"
    "  11  no image applies to this revision\n"
    "  12  no catalogue, or the model is not listed\n"
    "  13  more than one supported drive is attached\n"
    "  14  no supported drive is attached\n";

// The order of the rows is the order of the usage listing. Names must be unique, because the
// lookup stops at the first match. The initialisers are positional, so a new field in CommandPage
// shifts the values of the rows.
const CommandPage kPages[] = {
    {"scan", "scan [--json] [--verbose]", "list the supported drives",
     "Lists every USB disk of the supported vendor that answers IDENTIFY DEVICE: device path,\n"
     "USB ids, model, firmware revision, volumes and what it claims about DOWNLOAD MICROCODE.\n"
     "Opening a drive needs root.\n"
     "\n"
     "options:\n"
     "  --json     one JSON object with the array \"devices\"\n"
     "  --verbose  also every USB disk seen, with why it is not offered (\"disks\" in JSON)\n",
     false, "  0   done (also when no drive was found)\n  1   usage error\n"},
    {"identify", "identify DEVICE [--json]", "identify any device path",
     "Sends IDENTIFY DEVICE to the block device DEVICE (for example /dev/sdb) and shows the\n"
     "transport used, the status code, model number and firmware revision. Needs root.\n"
     "\n"
     "options:\n"
     "  --json  one JSON object: devicePath, transport, status, model, revision,\n"
     "          downloadMicrocode, detail and error\n",
     false, "  0   identified\n  1   usage error\n  2   the device could not be opened or identified\n"},
    {"check", "check [--json]", "tell whether new firmware applies",
     "Finds the one supported drive and looks it up in the firmware catalogue of the Firmware\n"
     "folder beside the program.\n"
     "\n"
     "options:\n"
     "  --json  one JSON object: outcome, status, message, model, revision, newRevision, imagePath,\n"
     "          detail, downloadMicrocode, segmentBlocks, segmentPlan\n",
     true, ""},
    {"update", "update [--yes] [--json]", "update the drive's firmware",
     "Checks as `check` does, asks for confirmation, refuses on battery power, locks the\n"
     "drive's volumes, writes the image and reports the new firmware revision. Once writing\n"
     "has started it cannot be interrupted.\n"
     "\n"
     "options:\n"
     "  --yes   do not ask (needed without a terminal)\n"
     "  --json  one JSON object, as for check\n",
     true,
     "  15  refused: the computer runs on battery\n"
     "  16  a volume of the drive is in use\n"
     "  17  the update failed; the status code tells the step\n"},
    {"version", "version [--json]", "check the server for a newer Cobaltix",
     "Asks the maker's server, at the address the settings give for the current language,\n"
     "whether a newer Cobaltix exists. Proxies come from http_proxy, https_proxy, no_proxy.\n"
     "\n"
     "options:\n"
     "  --json  one JSON object: currentMajor, currentMinor, latestMajor, latestMinor, newer,\n"
     "          infoUrl, setupUrl\n",
     false, "  0   done (also when the server could not be asked)\n  1   usage error\n"},
    {"history", "history [--json]", "list the update history, newest first",
     "Lists every update run that reached a drive, newest first: time, outcome, device, model,\n"
     "serial number, revisions, image and its SHA-256, segments, status code and detail. The\n"
     "history is /var/lib/cobaltix/history.jsonl (root only), or the file COBALTIX_HISTORY names;\n"
     "simulated drives keep none unless COBALTIX_HISTORY names one.\n"
     "\n"
     "options:\n"
     "  --json  one JSON object: file, records (each as written), damagedLines\n",
     false,
     "  0   done (also when nothing was recorded yet)\n  1   usage error\n  2   the history could not be read\n"},
    {"report", "report [--json] [DEVICE]", "what support needs, to attach to a question",
     "Prints the program's version, the kernel, every USB disk (or DEVICE) with its sysfs\n"
     "facts and bridge driver, what IDENTIFY DEVICE tells of its identity and DOWNLOAD\n"
     "MICROCODE, the settings in use (addresses without credentials), the last update history\n"
     "records and how to make a recording. Sends nothing anywhere. IDENTIFY needs root.\n"
     "\n"
     "options:\n"
     "  --json  one JSON object: version, kernel, drives, settings, history, recording\n",
     false, "  0   done\n  1   usage error\n"},
};

}  // namespace

// The global options belong to no row of the table, so their syntax and their description are
// written out here, before and after the loop over the commands.
void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: cobaltix-cli [--direct] [--no-ask-password] [--record FILE [--record-serial]] COMMAND "
               "[options]\n"
               "       cobaltix-cli [global options] help [COMMAND] | --help | --version\n\ncommands:\n");
  // Pads the synopsis to 26 columns so that the summaries line up: "check [--json]" has 14
  // characters and gets 12 spaces. The longest, that of scan, has 25 and keeps one space; a
  // synopsis of 26 or more would run straight into its summary.
  for (const CommandPage& page : kPages) std::fprintf(out, "  %-26s%s\n", page.synopsis, page.summary);
  std::fprintf(out,
               "\n--direct          take the drive steps in this program (root only) instead of asking\n"
               "                  the Cobaltix service, which checks the caller with polkit\n"
               "--no-ask-password do not let polkit ask for a password: a step that needs one is\n"
               "                  refused at once (scripts)\n"
               "--record FILE     write every exchange with the drive to FILE (JSON lines, mode 0600)\n"
               "--record-serial   keep the drive's serial number in the recording (hashed otherwise)\n"
               "\n`cobaltix-cli help COMMAND` tells more about one command; `man cobaltix-cli` tells all.\n"
               "COBALTIX_SIMULATION=FILE runs on simulated drives.\n");
}

// The name is compared exactly, so "Check" or "ch" finds no row and the caller has to deal with
// the false.
bool PrintCommandHelp(std::FILE* out, std::string_view command) {
  for (const CommandPage& page : kPages) {
    if (page.name == command) {
      std::fprintf(out, "usage: cobaltix-cli %s\n\n%s\nexit status:\n%s%s", page.synopsis, page.details,
                   page.checkStatuses ? kCheckStatuses : "", page.statuses);
      return true;
    }
  }
  return false;
}

void PrintVersion(std::FILE* out) {
  // Looks at the first character of the macro, which therefore has to be a string, though it may
  // be an empty one. The word "none" then keeps the line from ending after its colon.
  const char* buildType = COBALTIX_BUILD_TYPE[0] != '\0' ? COBALTIX_BUILD_TYPE : "none";
  // The cast gives %X the unsigned type it expects, and the width of 4 pads with zeros: an id of
  // 0x4A1 would print as 0x04A1.
  std::fprintf(out, "cobaltix-cli %s\nsupported vendor id: 0x%04X\nbuild type: %s\n", COBALTIX_FILE_VERSION,
               static_cast<unsigned>(COBALTIX_SUPPORTED_VENDOR_ID), buildType);
}

}  // namespace cobaltix::cli
