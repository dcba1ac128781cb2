// `cobaltix-cli check` and `update` end to end: the built program, run as a user runs it,
// beside its own Firmware folder, on simulation files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/CSignalHold.h"
#include "common/JsonText.h"
#include "common/StringTable.h"
#include "tests/cli/ProgramRun.h"
#include "tests/firmware/SimulationText.h"
#include "tests/support/AtaCommandLog.h"
#include "tests/support/CiSkip.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

using test::JsonField;
using test::kAtaDownloadMicrocode;
using test::kAtaStandbyImmediate;
using test::ProgramResult;
using test::RunProgram;
using test::SupportedDriveSimulation;
using test::TempDir;

std::string Quoted(const std::string& text) { return json::Text(json::Value(text)); }

std::string Text(int id) { return GetLocalString(kLanguageEnglish, id); }

// One line of the simulated drive's command log: a command block ("path TAB bytes TAB
// length") or a volume step ("volume TAB UNMOUNT|HOLD|RELEASE|CHANGE").
struct LogLine {
  std::string path;
  std::optional<uint8_t> ataCommand;  // the ATA command a pass-through block carries
  std::string volumeStep;             // empty for a command block
};

std::vector<LogLine> ReadCommandLog(const std::string& path) {
  std::vector<LogLine> lines;
  std::istringstream in(test::ReadFile(path));
  for (std::string text; std::getline(in, text);) {
    std::vector<std::string> fields;
    std::istringstream split(text);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    LogLine line;
    if (!fields.empty()) line.path = fields[0];
    if (fields.size() == 3) {
      std::vector<uint8_t> cdb;
      std::istringstream bytes(fields[1]);
      for (unsigned byte = 0; bytes >> std::hex >> byte;) cdb.push_back(static_cast<uint8_t>(byte));
      line.ataCommand = test::AtaCommandInBlock(cdb);
    } else if (fields.size() == 2) {
      line.volumeStep = fields[1];
    } else {
      ADD_FAILURE() << "not a command log line: " << text;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

class CliFirmwareTest : public ::testing::Test {
 protected:
  // The program is linked (or copied) into a folder of the build tree, so that the Firmware
  // folder beside it is this test's own and the program may run there even where the
  // temporary folder is mounted noexec.
  static void SetUpTestSuite() {
    std::string pattern = std::string(COBALTIX_TEST_WORK_DIR) + "/cli-firmware-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    s_folder = new std::filesystem::path(pattern);
    std::filesystem::create_directories(*s_folder / "bin/Firmware");
    test::PlaceProgram(COBALTIX_CLI_PATH, *s_folder / "bin");
    WriteFile(*s_folder / "bin/Firmware/Orlet.ini",
              "[Firmware]\n0000model=VALDREN ORLET-2T\n0000rev=0105\n0000rev0000=0102\n0000=ORLET2T_0105.bin\n");
    WriteFile(*s_folder / "bin/Firmware/ORLET2T_0105.bin", std::string(256 * 1024, '\x33'));
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(*s_folder, ec);
    delete s_folder;
    s_folder = nullptr;
  }
  static void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  ProgramResult Cli(const std::vector<std::string>& args, const std::string& simulation,
                    const std::string& stdinPath = "/dev/null") {
    const std::string sim = m_dir.Write("sim.ini", simulation);
    return RunProgram((*s_folder / "bin/cobaltix-cli").string(), args,
                      {{"COBALTIX_SIMULATION", sim}, {"COBALTIX_SIMULATION_LOG", LogPath()}}, stdinPath);
  }
  std::string LogPath() const { return m_dir / "commands.log"; }
  size_t Downloads() const {
    size_t n = 0;
    for (const LogLine& line : ReadCommandLog(LogPath())) n += line.ataCommand == kAtaDownloadMicrocode;
    return n;
  }
  static std::string ImagePath() { return (*s_folder / "bin/Firmware/ORLET2T_0105.bin").string(); }

  static std::filesystem::path* s_folder;
  TempDir m_dir;
};

std::filesystem::path* CliFirmwareTest::s_folder = nullptr;

const std::string kSecondDrive =
    "[Disk1]\nVid=3A7C\nPid=2001\nDevicePath=/dev/sdc\nBus=usb\nSat=1\nModel=VALDREN ORLET-2T\nRevision=0102\n";

struct CheckCase {
  const char* name;
  std::string simulation;
  int exitStatus;
  const char* outcome;
  int messageId;      // 0: the command line's own text
  const char* model;  // nullptr: no single device to name
  const char* revision;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CliCheck : public CliFirmwareTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CliCheck, ExitStatusAndJson) {
  const CheckCase& c = GetParam();
  const ProgramResult r = Cli({"check", "--json"}, c.simulation);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitStatus, c.exitStatus) << r.out << r.err;
  EXPECT_EQ(JsonField(r.out, "outcome"), Quoted(c.outcome)) << r.out;
  if (c.messageId != 0) {
    EXPECT_EQ(JsonField(r.out, "message"), Quoted(Text(c.messageId)));
  }
  EXPECT_EQ(JsonField(r.out, "revision"), c.revision ? Quoted(c.revision) : "null");
  EXPECT_EQ(JsonField(r.out, "model"), c.model ? Quoted(c.model) : "null");
  EXPECT_EQ(JsonField(r.out, "imagePath"), c.exitStatus == 0 ? Quoted(ImagePath()) : "null");
  EXPECT_EQ(JsonField(r.out, "newRevision"), "null");
  EXPECT_EQ(Downloads(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, CliCheck,
    ::testing::Values(CheckCase{"available", SupportedDriveSimulation(), 0, "available", 0, test::kSimModel, "0102"},
                      CheckCase{"latest", SupportedDriveSimulation({}, 1, test::kSimModel, "0105"), 10, "latest",
                                kStrAlreadyLatest, test::kSimModel, "0105"},
                      CheckCase{"no_update", SupportedDriveSimulation({}, 1, test::kSimModel, "0100"), 11, "noUpdate",
                                kStrNoUpdateNeeded, test::kSimModel, "0100"},
                      CheckCase{"unsupported", SupportedDriveSimulation({}, 1, "VALDREN ORLET-9T"), 12, "unsupported",
                                kStrNotSupported, "VALDREN ORLET-9T", "0102"},
                      CheckCase{"several_devices", SupportedDriveSimulation() + kSecondDrive, 13, "severalDevices",
                                kStrPluralDevices, nullptr, nullptr},
                      CheckCase{"no_device", "[Power]\nACLineStatus=1\n", 14, "noDevice", kStrNoDevice, nullptr,
                                nullptr}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

TEST_F(CliFirmwareTest, UpdateWritesTheImageAndTellsTheNewRevision) {
  const ProgramResult r = Cli({"update", "--yes", "--json"}, SupportedDriveSimulation("ImageBlocks=512\n"));
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(JsonField(r.out, "outcome"), "\"updated\"");
  EXPECT_EQ(JsonField(r.out, "status"), "0");
  EXPECT_EQ(JsonField(r.out, "newRevision"), "\"0105\"");
  EXPECT_EQ(JsonField(r.out, "revision"), "\"0102\"");
  EXPECT_EQ(JsonField(r.out, "imagePath"), Quoted(ImagePath()));
  EXPECT_EQ(JsonField(r.out, "message"),
            Quoted(FormatLocalString(kLanguageEnglish, kStrUpdateSucceeded, {"0105"}) + "\n\n" + Text(kStrPowerCycle)));
  EXPECT_EQ(Downloads(), 4u);
  // Only the JSON object on stdout.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
}

// What scan shows is what the update locks: every partition whatever its number (a 32-bit
// mask names none above 31), in the order the lock takes them.
TEST_F(CliFirmwareTest, ScanNamesEveryVolumeTheUpdateLocks) {
  const std::string sim =
      "[Disk0]\nVid=3A7C\nPid=2001\nFriendlyName=VALDREN Orlet Portable USB Device\nDevicePath=/dev/sdb\n"
      "Bus=usb\nRemovable=0\nModel=VALDREN ORLET-2T\nRevision=0102\nNewRevision=0105\n"
      "Volumes=sdb40,sdb3,sdb10\nMounted=sdb3,sdb40\nImageBlocks=512\n";
  const ProgramResult scan = Cli({"scan", "--json"}, sim);
  ASSERT_EQ(scan.exitStatus, 0) << scan.err;
  EXPECT_NE(scan.out.find("\"volumes\":[\"sdb3\",\"sdb10\",\"sdb40\"]"), std::string::npos) << scan.out;
  EXPECT_NE(scan.out.find("\"driveMask\":516,"), std::string::npos)
      << "the mask keeps what it can name (sdb3, sdb10): " << scan.out;
  EXPECT_NE(scan.out.find("\"displayName\":\"(sdb3,sdb10,sdb40) VALDREN Orlet Portable USB Device\""),
            std::string::npos)
      << scan.out;

  const ProgramResult update = Cli({"update", "--yes", "--json"}, sim);
  ASSERT_EQ(update.exitStatus, 0) << update.out << update.err;
  std::vector<std::string> held;
  for (const LogLine& line : ReadCommandLog(LogPath())) {
    if (line.volumeStep == "HOLD") held.push_back(line.path.substr(line.path.find_last_of('/') + 1));
  }
  EXPECT_EQ(held, (std::vector<std::string>{"sdb3", "sdb10", "sdb40"}));
}

// No success without evidence: the revision after the update against the catalogue's
// newest, and the drive's Count after the last segment.
TEST_F(CliFirmwareTest, UpdateTellsWhatTheEvidenceSays) {
  struct Case {
    const char* name;
    std::string disk;
    int exit;
    const char* revisionMatches;
    const char* pendingPowerCycle;
    const char* notePart;  // empty: no note
  };
  const Case cases[] = {
      {"applied", "ImageBlocks=512\n", 0, "true", "false", ""},
      {"saved", "ImageBlocks=512\nCompleteCount=03\n", 0, "true", "true",
       "takes effect after the drive is power-cycled"},
      // The drive said 02h but still reports the old revision: a power cycle will tell.
      {"applied_old_revision", "ImageBlocks=512\nOLD\n", 0, "false", "true", "power-cycled"},
      // Without registers the designed success stands, with what the drive reports.
      {"no_registers", "ImageBlocks=512\nOLD\nReturnResponse=0\n", 0, "false", "false",
       "The drive still reports firmware 0102 instead of 0105."},
      // The drive never says it is done: the run fails.
      {"never_complete", "ImageBlocks=512\nCompleteCount=01\n", 17, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // OLD: the drive keeps reporting the revision it had (the first of duplicate keys wins,
    // so the drive's NewRevision is replaced in place).
    std::string sim = SupportedDriveSimulation(c.disk);
    if (const size_t old = sim.find("OLD\n"); old != std::string::npos) {
      sim.erase(old, 4);
      sim.replace(sim.find("NewRevision=0105"), 16, "NewRevision=0102");
    }
    const ProgramResult r = Cli({"update", "--yes", "--json"}, sim);
    EXPECT_EQ(r.exitStatus, c.exit) << r.out << r.err;
    if (c.exit != 0) {
      EXPECT_EQ(JsonField(r.out, "status"), "6009");
      EXPECT_NE(JsonField(r.out, "detail").find("Count 01h"), std::string::npos) << r.out;
      continue;
    }
    EXPECT_EQ(JsonField(r.out, "segmentBlocks"), "128") << r.out;
    EXPECT_EQ(JsonField(r.out, "revisionMatches"), c.revisionMatches) << r.out;
    EXPECT_EQ(JsonField(r.out, "pendingPowerCycle"), c.pendingPowerCycle) << r.out;
    if (*c.notePart != 0) {
      EXPECT_NE(JsonField(r.out, "note").find(c.notePart), std::string::npos) << r.out;
    }
  }
}

TEST_F(CliFirmwareTest, CheckShowsTheSegmentSizeChosen) {
  const ProgramResult r = Cli({"check", "--json"}, SupportedDriveSimulation("MaxTransferBytes=32768\n"));
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_EQ(JsonField(r.out, "segmentBlocks"), "64") << r.out;
  EXPECT_NE(JsonField(r.out, "segmentPlan").find("device queue's limit of 64 blocks"), std::string::npos) << r.out;
}

TEST_F(CliFirmwareTest, UpdateInWordsShowsTheWarningAndTheNewRevision) {
  const ProgramResult r = Cli({"update", "--yes"}, SupportedDriveSimulation("ImageBlocks=512\n"));
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(Text(kStrUpdateStarting) + "\n\n" + Text(kStrUpdateRunningWarning)), std::string::npos);
  EXPECT_NE(r.out.find("FW Version: 0105"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(Text(kStrPowerCycle)), std::string::npos);
}

TEST_F(CliFirmwareTest, UpdateFailureInWordsShowsTheDetailUnderTheMessage) {
  const ProgramResult r = Cli({"update", "--yes"}, SupportedDriveSimulation("RejectSegment=2\n"));
  EXPECT_EQ(r.exitStatus, 17) << r.out << r.err;
  EXPECT_NE(
      r.out.find(Text(kStrUnexpectedError) + "\nDetail: /dev/sdb: DOWNLOAD MICROCODE: segment 2 of 4 (offset "
                                             "0x10000, 128 blocks): drive reported ERR, error 04h (status 51h)\n"),
      std::string::npos)
      << r.out;
}

struct UpdateCase {
  const char* name;
  std::string simulation;
  int exitStatus;
  const char* outcome;
  const char* status;
  int messageId;
  size_t downloads;
  std::string detail = "null";  // the JSON value of "detail"
};

void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

class CliUpdate : public CliFirmwareTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(CliUpdate, ExitStatusAndJson) {
  const UpdateCase& c = GetParam();
  const ProgramResult r = Cli({"update", "--yes", "--json"}, c.simulation);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitStatus, c.exitStatus) << r.out << r.err;
  EXPECT_EQ(JsonField(r.out, "outcome"), Quoted(c.outcome)) << r.out;
  EXPECT_EQ(JsonField(r.out, "status"), c.status);
  EXPECT_EQ(JsonField(r.out, "message"), Quoted(Text(c.messageId)));
  EXPECT_EQ(JsonField(r.out, "newRevision"), "null");
  EXPECT_EQ(JsonField(r.out, "detail"), c.detail);
  EXPECT_EQ(Downloads(), c.downloads);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, CliUpdate,
    ::testing::Values(UpdateCase{"already_latest", SupportedDriveSimulation({}, 1, test::kSimModel, "0105"), 10,
                                 "latest", "null", kStrAlreadyLatest, 0},
                      UpdateCase{"no_update", SupportedDriveSimulation({}, 1, test::kSimModel, "0100"), 11, "noUpdate",
                                 "null", kStrNoUpdateNeeded, 0},
                      UpdateCase{"unsupported", SupportedDriveSimulation({}, 1, "OTHER"), 12, "unsupported", "null",
                                 kStrNotSupported, 0},
                      UpdateCase{"several_devices", SupportedDriveSimulation() + kSecondDrive, 13, "severalDevices",
                                 "null", kStrPluralDevices, 0},
                      UpdateCase{"no_device", "", 14, "noDevice", "null", kStrNoDevice, 0},
                      UpdateCase{"on_battery", SupportedDriveSimulation({}, 0), 15, "onBattery", "null", kStrOnBattery,
                                 0},
                      UpdateCase{"volume_busy", SupportedDriveSimulation("BusyVolumes=sdb1\n"), 16, "lockFailed", "8",
                                 kStrCannotLock, 0, "\"sdb1: still mounted after 10 unmount attempts (in use?)\""},
                      // The detail names the segment, its offset and the drive's registers.
                      UpdateCase{"segment_rejected", SupportedDriveSimulation("RejectSegment=3\n"), 17, "failed",
                                 "6009", kStrUnexpectedError, 3,
                                 "\"/dev/sdb: DOWNLOAD MICROCODE: segment 3 of 4 (offset 0x20000, 128 blocks): drive "
                                 "reported ERR, error 04h (status 51h)\""},
                      // The segment after the first reaches the bridge, which no longer finds the drive.
                      UpdateCase{"drive_detached", SupportedDriveSimulation("DetachAfterSegment=1\n"), 17, "failed",
                                 "6009", kStrUnexpectedError, 2,
                                 "\"/dev/sdb: DOWNLOAD MICROCODE: segment 2 of 4 (offset 0x10000, 128 blocks): SG_IO "
                                 "failed: No such device\""}),
    [](const ::testing::TestParamInfo<UpdateCase>& info) { return info.param.name; });

TEST_F(CliFirmwareTest, UpdateWithoutTerminalOrYesRefuses) {
  const ProgramResult r = Cli({"update", "--json"}, SupportedDriveSimulation());
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.err.find("--yes"), std::string::npos) << r.err;
  EXPECT_EQ(Downloads(), 0u);
}

// A pseudo-terminal as the program's stdin, with the user's answer already typed.
class TypedAnswer {
 public:
  explicit TypedAnswer(const std::string& answer) {
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) return;
    const char* name = ptsname(m_master);
    if (name == nullptr) return;
    m_slave = name;
    m_ok = write(m_master, answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
  }
  ~TypedAnswer() {
    if (m_master >= 0) close(m_master);
  }
  TypedAnswer(const TypedAnswer&) = delete;
  TypedAnswer& operator=(const TypedAnswer&) = delete;
  bool Ok() const { return m_ok; }
  const std::string& Path() const { return m_slave; }

 private:
  int m_master = -1;
  std::string m_slave;
  bool m_ok = false;
};

TEST_F(CliFirmwareTest, UpdateAsksOnATerminal) {
  {
    TypedAnswer no("n\n");
    if (!no.Ok()) COBALTIX_SKIP_OUTSIDE_CI("no pseudo-terminal available");
    const ProgramResult r = Cli({"update", "--json"}, SupportedDriveSimulation(), no.Path());
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    EXPECT_EQ(JsonField(r.out, "outcome"), "\"declined\"");
    EXPECT_NE(r.err.find(Text(kStrUpdateRunningWarning)), std::string::npos) << r.err;
    EXPECT_EQ(Downloads(), 0u);
  }
  {
    TypedAnswer yes("y\n");
    ASSERT_TRUE(yes.Ok());
    const ProgramResult r = Cli({"update", "--json"}, SupportedDriveSimulation("ImageBlocks=512\n"), yes.Path());
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(JsonField(r.out, "newRevision"), "\"0105\"");
    EXPECT_EQ(Downloads(), 4u);
  }
}

// Model and revision texts come from the drive: in words on a terminal, control
// characters are shown as '?' so that a drive cannot send escape sequences to it.
TEST_F(CliFirmwareTest, ControlCharactersFromTheDriveNeverReachTheTerminal) {
  const ProgramResult check = Cli({"check"}, SupportedDriveSimulation({}, 1, "EVIL\x1b[2J", "01\x1b]0"));
  EXPECT_EQ(check.exitStatus, 12) << check.out << check.err;
  EXPECT_EQ(check.out.find('\x1b'), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("EVIL?[2J"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find(Text(kStrNotSupported)), std::string::npos) << check.out;

  const std::string newRevisionWithEscape =
      "[Disk0]\nVid=3A7C\nDevicePath=/dev/sdb\nModel=VALDREN ORLET-2T\nRevision=0102\n"
      "NewRevision=01\x1b[2J\nImageBlocks=512\n[Power]\nACLineStatus=1\n";
  const ProgramResult update = Cli({"update", "--yes"}, newRevisionWithEscape);
  EXPECT_EQ(update.exitStatus, 0) << update.out << update.err;
  EXPECT_EQ(update.out.find('\x1b'), std::string::npos) << update.out;
  EXPECT_NE(update.out.find("FW Version: 01?[2J"), std::string::npos) << update.out;
  // The program's own line breaks stay.
  EXPECT_NE(update.out.find(Text(kStrPowerCycle)), std::string::npos) << update.out;

  const ProgramResult json = Cli({"update", "--yes", "--json"}, newRevisionWithEscape);
  EXPECT_EQ(JsonField(json.out, "newRevision"), "\"01\\u001b[2J\"") << json.out;
}

// Signals that arrive while the image is written wait until the volumes are released and
// the outcome is printed, then end the program as they would have. A real signal, sent to
// the real program on a slow simulated drive.
struct SignalCase {
  const char* name;
  int first;
  int second;          // 0: none; a second one is answered on standard error
  bool nohup = false;  // started under nohup: SIGHUP stays ignored, before, during and after
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class CliSignals : public CliFirmwareTest, public ::testing::WithParamInterface<SignalCase> {
 protected:
  // Starts `update --yes --json`, its output collected.
  std::unique_ptr<test::ChildProcess> StartUpdate(const std::string& simulation, bool nohup) {
    std::vector<std::string> argv = {(*s_folder / "bin/cobaltix-cli").string(), "update", "--yes", "--json"};
    if (nohup) argv.insert(argv.begin(), "/usr/bin/nohup");
    test::ChildOptions options;
    options.env = {{"COBALTIX_SIMULATION", m_dir.Write("sim.ini", simulation)}, {"COBALTIX_SIMULATION_LOG", LogPath()}};
    return std::make_unique<test::ChildProcess>(argv, options);
  }
  // Waits until the drive has received its first segment (the program holds the volumes).
  bool WaitForFirstSegment() {
    const auto deadline = std::chrono::steady_clock::now() + kSignalDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Downloads() > 0) return true;
      std::this_thread::sleep_for(kPollInterval);
    }
    return false;
  }
  // Waits until the program has taken `signal`: the kernel no longer holds it pending for the
  // process or any of its threads, and no thread blocks it (a thread blocks it while its
  // handler runs). True then, or once the process has ended; false at the deadline.
  static bool WaitUntilTaken(pid_t pid, int signal) {
    const auto deadline = std::chrono::steady_clock::now() + kSignalDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::optional<bool> held = SignalStillHeld(pid, signal); !held || !*held) return true;
      std::this_thread::sleep_for(kPollInterval);
    }
    return false;
  }

 private:
  static constexpr auto kSignalDeadline = std::chrono::seconds(20);
  static constexpr auto kPollInterval = std::chrono::milliseconds(5);

  // Whether any thread of pid still has signal pending or blocked; nullopt when the process
  // has ended (or is a zombie).
  static std::optional<bool> SignalStillHeld(pid_t pid, int signal) {
    const uint64_t bit = uint64_t{1} << (signal - 1);
    std::error_code ec;
    std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", ec);
    if (ec) return std::nullopt;
    bool anyThread = false;
    for (const auto& task : tasks) {
      std::ifstream status(task.path() / "status");
      for (std::string line; std::getline(status, line);) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, colon);
        const std::string value = line.substr(colon + 1);
        if (key == "State" && value.find('Z') != std::string::npos) return std::nullopt;
        if (key == "SigPnd" || key == "ShdPnd" || key == "SigBlk") {
          if ((std::stoull(value, nullptr, 16) & bit) != 0) return true;
        }
      }
      anyThread = true;
    }
    if (!anyThread) return std::nullopt;
    return false;
  }
};

TEST_P(CliSignals, TakeEffectOnlyAfterTheUpdate) {
  const SignalCase& c = GetParam();
  // Four segments of 300 ms (1 s when a second signal must still find the update running):
  // the signals arrive while the image is being written.
  const std::string delay = c.second != 0 ? "SegmentDelayMs=1000\n" : "SegmentDelayMs=300\n";
  const auto update = StartUpdate(SupportedDriveSimulation("ImageBlocks=512\n" + delay), c.nohup);
  ASSERT_TRUE(update->Started()) << update->Wait().err;
  if (!WaitForFirstSegment()) {
    update->Signal(SIGKILL);
    FAIL() << "no segment arrived: " << update->Wait().err;
  }
  update->Signal(c.first);
  if (c.second != 0) {
    // The second only once the first was taken: sent together, the kernel might hand the
    // lower-numbered one to the program first.
    if (!WaitUntilTaken(update->Pid(), c.first)) {
      update->Signal(SIGKILL);
      FAIL() << "the first signal was never taken: " << update->Wait().err;
    }
    update->Signal(c.second);
  }
  const ProgramResult result = update->Wait();
  ASSERT_FALSE(result.timedOut);

  // The update ran to its end and said so, then the first signal ended the program.
  const std::string& out = result.out;
  const std::string& err = result.err;
  EXPECT_EQ(JsonField(out, "outcome"), "\"updated\"") << out << err;
  EXPECT_EQ(Downloads(), 4u);
  const std::vector<LogLine> log = ReadCommandLog(LogPath());
  const std::string logText = test::ReadFile(LogPath());
  // The last command block is STANDBY IMMEDIATE, after the last segment.
  std::optional<uint8_t> lastCommand;
  for (const LogLine& line : log) {
    if (line.volumeStep.empty()) lastCommand = line.ataCommand;
  }
  EXPECT_EQ(lastCommand, std::optional<uint8_t>(kAtaStandbyImmediate)) << logText;
  // Volumes were held, and every one held was released.
  std::map<std::string, int> heldNow;
  size_t held = 0;
  for (const LogLine& line : log) {
    if (line.volumeStep == "HOLD") {
      ++held;
      ++heldNow[line.path];
    }
    if (line.volumeStep == "RELEASE") --heldNow[line.path];
  }
  EXPECT_GT(held, 0u) << logText;
  for (const auto& [volume, count] : heldNow) EXPECT_EQ(count, 0) << volume << "\n" << logText;
  if (c.nohup) {
    EXPECT_EQ(result.exitStatus, 0) << "signal " << result.signal;
  } else {
    EXPECT_EQ(result.signal, c.first) << "exit status " << result.exitStatus;
  }
  EXPECT_EQ(err.find(kTextCannotInterrupt) != std::string::npos, c.second != 0) << err;
}

INSTANTIATE_TEST_SUITE_P(Held, CliSignals,
                         ::testing::Values(SignalCase{"interrupt", SIGINT, 0}, SignalCase{"terminate", SIGTERM, 0},
                                           SignalCase{"hang_up", SIGHUP, 0},
                                           SignalCase{"terminate_then_interrupt", SIGTERM, SIGINT},
                                           SignalCase{"hang_up_under_nohup", SIGHUP, 0, true}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

TEST_F(CliFirmwareTest, UsageErrors) {
  EXPECT_EQ(Cli({"check", "--bogus"}, "").exitStatus, 1);
  EXPECT_EQ(Cli({"update", "--yes", "now"}, "").exitStatus, 1);
}

}  // namespace
}  // namespace cobaltix
