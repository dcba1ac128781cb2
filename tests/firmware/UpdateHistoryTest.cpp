// The update history file and its journal entries: real files in a temporary folder, and a
// journal that keeps what it is sent.
#include <gtest/gtest.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "common/JsonText.h"
#include "firmware/CUpdateHistory.h"
#include "platform/linux/LinuxSystemJournal.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

using test::ReadFile;
using test::TempDir;

class KeptJournal : public ISystemJournal {
 public:
  struct Entry {
    int priority;
    std::map<std::string, std::string> fields;
  };
  bool Send(int priority, const std::vector<Field>& fields) override {
    entries.push_back({priority, {fields.begin(), fields.end()}});
    return true;
  }
  std::vector<Entry> entries;
};

UpdateRecord Updated() {
  UpdateRecord r;
  r.program = "cobaltix-cli";
  r.version = "1.20.0";
  r.devicePath = "/dev/sdb";
  r.vid = "3A7C";
  r.pid = "2001";
  r.model = "VALDREN ORLET-2T";
  r.serial = "WX41A9\"\\\n";  // any byte a drive reports must survive
  r.revisionBefore = "0102";
  r.revisionAfter = "0105";
  r.imagePath = "/usr/lib/cobaltix/Firmware/ORLET2T_0105.bin";
  r.imageSha256 = std::string(64, 'a');
  r.imageBytes = 262144;
  r.segmentBytes = 65536;
  r.segmentCount = 4;
  r.outcome = kHistoryUpdated;
  r.status = 0;
  r.messageId = 1090;
  return r;
}

UpdateRecord Failed() {
  UpdateRecord r = Updated();
  r.revisionAfter.reset();
  r.segmentCount = 1;
  r.outcome = kHistoryFailed;
  r.status = 6006;
  r.messageId = 1160;
  r.detail = "segment 2 of 4 (offset 65536): the drive aborted DOWNLOAD MICROCODE";
  return r;
}

void ExpectSameRecord(const UpdateRecord& a, const UpdateRecord& b) {
  EXPECT_EQ(json::Text(a.ToJson()), json::Text(b.ToJson()));
}

TEST(UpdateHistory, AppendsRootOnlyLinesThatReadBackNewestFirst) {
  TempDir dir;
  KeptJournal journal;
  CUpdateHistory history(dir / "var/history.jsonl", journal, "test");  // its folder is made too
  UpdateRecord first = Updated();
  first.time = "2026-12-15T07:00:00Z";
  UpdateRecord second = Failed();
  second.time = "2026-12-15T08:00:00Z";
  for (const UpdateRecord& r : {first, second}) {
    const HistoryWrite write = history.Append(r);
    EXPECT_TRUE(write.kept);
    EXPECT_TRUE(write.written) << write.error;
  }

  struct stat st {};
  ASSERT_EQ(stat(history.Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  const std::string text = ReadFile(history.Path());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;

  const HistoryRead read = history.Read();
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.damagedLines, 0);
  ASSERT_EQ(read.records.size(), 2u);
  ExpectSameRecord(read.records[0], second);
  ExpectSameRecord(read.records[1], first);
  EXPECT_FALSE(read.records[0].revisionAfter.has_value());
  EXPECT_EQ(read.records[1].serial, first.serial);
}

// Whether descriptor fd of process pid is the file at path.
bool DescriptorIs(pid_t pid, uint64_t fd, const std::string& path) {
  std::error_code error;
  const auto target =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
  return !error && target == std::filesystem::canonical(path, error);
}

// Runs pid (stopped, traced) to its first write into path and leaves it stopped there; false
// when it ended or was not traceable.
bool RunToWriteInto(pid_t pid, const std::string& path) {
  int signal = 0;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, signal) != 0) return false;
    int st = 0;
    if (waitpid(pid, &st, 0) != pid || !WIFSTOPPED(st)) return false;
    signal = 0;
    if (WSTOPSIG(st) != (SIGTRAP | 0x80)) {
      signal = WSTOPSIG(st) == SIGTRAP ? 0 : WSTOPSIG(st);  // the process's own signals go on
      continue;
    }
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) return false;
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
    const auto nr = static_cast<long>(info.entry.nr);
    if ((nr == SYS_write || nr == SYS_writev || nr == SYS_pwrite64) && DescriptorIs(pid, info.entry.args[0], path)) {
      return true;
    }
  }
}

// Two programs that append at the same moment: one is held by ptrace at the write of its line
// while the other appends its whole line. With O_APPEND the held line still lands after the
// other; a writer that found the end first and wrote there later would write over it.
TEST(UpdateHistory, AWriterHeldAtItsWriteOverwritesNoOtherLine) {
  TempDir dir;
  const std::string path = dir / "history.jsonl";
  KeptJournal journal;
  ASSERT_TRUE(CUpdateHistory(path, journal, "test").Append(Updated()).written);  // the end is not 0

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    KeptJournal own;
    UpdateRecord line = Updated();
    line.program = "held";
    _exit(CUpdateHistory(path, own, "test").Append(line).written ? 0 : 1);
  }
  int st = 0;
  ASSERT_EQ(waitpid(child, &st, 0), child);
  ASSERT_TRUE(WIFSTOPPED(st));
  ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  const bool held = RunToWriteInto(child, path);
  UpdateRecord other = Failed();
  other.program = "other";
  if (held) {
    EXPECT_TRUE(CUpdateHistory(path, journal, "test").Append(other).written);
  }
  ptrace(PTRACE_DETACH, child, nullptr, 0);
  ASSERT_EQ(waitpid(child, &st, 0), child);
  ASSERT_TRUE(held) << "the writer never wrote into the history";
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);

  const HistoryRead read = CUpdateHistory(path, journal, "test").Read();
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.damagedLines, 0);
  ASSERT_EQ(read.records.size(), 3u) << ReadFile(path);
  // Newest first: the held writer's line came last.
  EXPECT_EQ(read.records[0].program, "held");
  EXPECT_EQ(read.records[1].program, "other");
}

TEST(UpdateHistory, AnEmptyTimeIsNowInUtc) {
  TempDir dir;
  KeptJournal journal;
  CUpdateHistory history(dir / "h.jsonl", journal, "test");
  history.Append(Updated());
  const HistoryRead read = history.Read();
  ASSERT_EQ(read.records.size(), 1u);
  EXPECT_TRUE(std::regex_match(read.records[0].time, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << read.records[0].time;
}

TEST(UpdateHistory, DamagedLinesAreSkippedAndCounted) {
  TempDir dir;
  KeptJournal journal;
  UpdateRecord older = Updated();
  older.time = "2026-12-01T10:00:00Z";
  UpdateRecord newer = Failed();
  newer.time = "2026-12-02T10:00:00Z";
  const std::string text = json::Text(older.ToJson()) + "\n" +
                           "{\"time\":\"2026-12-01T11:00:00Z\",\"outcome\":\"upd\n" +  // cut short by a crash
                           "not json at all\n" + "[1,2,3]\n" +                         // no object
                           "{\"model\":\"no time, no outcome\"}\n" +                   // no record
                           "{\"time\":\"x\",\"outcome\":\"failed\",\"outcome\":\"updated\"}\n" +  // which one?
                           std::string("{\"time\":\"x\0y\",\n", 15) +                             // a NUL inside
                           std::string(CUpdateHistory::kMaxLineBytes + 10, 'x') + "\n" + "\n" +   // blank: not counted
                           json::Text(newer.ToJson());  // last line without its break
  CUpdateHistory history(dir.Write("h.jsonl", text), journal, "test");
  const HistoryRead read = history.Read();
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(read.damagedLines, 7);
  ASSERT_EQ(read.records.size(), 2u);
  ExpectSameRecord(read.records[0], newer);
  ExpectSameRecord(read.records[1], older);
}

// A history file that is one endless line (here 256 MiB of NUL bytes, sparse on disk) is
// read in bounded memory: the line is dropped as soon as it passes the limit, not first
// held whole.
TEST(UpdateHistory, AnEndlessLineIsDroppedAsItIsRead) {
  TempDir dir;
  KeptJournal journal;
  const std::string path = dir / "endless.jsonl";
  {
    std::ofstream out(path, std::ios::binary);
    out << json::Text(Updated().ToJson()) << "\n";
  }
  constexpr off_t kEndless = 256LL * 1024 * 1024;
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(std::filesystem::file_size(path)) + kEndless), 0);
  struct rusage before {};
  ::getrusage(RUSAGE_SELF, &before);
  const HistoryRead read = CUpdateHistory(path, journal, "test").Read();
  struct rusage after {};
  ::getrusage(RUSAGE_SELF, &after);
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.records.size(), 1u);
  EXPECT_EQ(read.damagedLines, 1);
  // ru_maxrss is in KiB; the whole line held would be 256 MiB more.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024);
}

// The history as version 1.20.0 wrote it (tests/data/history): every record reads, field by
// field, and is written back byte for byte.
TEST(UpdateHistory, AHistoryOfAnEarlierVersionReadsAndWritesBackUnchanged) {
  const std::string path = std::string(COBALTIX_TEST_DATA_DIR) + "/history/history-1.20.0.jsonl";
  KeptJournal journal;
  const HistoryRead read = CUpdateHistory(path, journal, "test").Read();
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.damagedLines, 0);
  ASSERT_EQ(read.records.size(), 4u);
  const UpdateRecord& newest = read.records[0];
  EXPECT_EQ(newest.model, "VALDR\xc3\x89N \"ORLET\"\\2T");
  EXPECT_EQ(newest.revisionAfter, "0105");
  EXPECT_EQ(newest.imageBytes, 262144);
  EXPECT_EQ(newest.segmentCount, 4);
  EXPECT_TRUE(newest.Succeeded());
  const UpdateRecord& rejected = read.records[2];
  EXPECT_EQ(rejected.outcome, kHistoryFailed);
  EXPECT_EQ(rejected.status, 6009);
  EXPECT_EQ(rejected.messageId, 1160);
  EXPECT_FALSE(rejected.revisionAfter);
  EXPECT_EQ(rejected.detail,
            "/dev/sdb: DOWNLOAD MICROCODE: segment 2 of 4 (offset 0x10000, 128 blocks): drive reported ERR, error 04h "
            "(status 51h)");
  EXPECT_EQ(read.records[3].imageSha256, "81d0141af58569f91edf2d036b67a6b82c062d1829fd93aec50ed96b4773d225");

  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), read.records.size());
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(json::Text(read.records[lines.size() - 1 - i].ToJson()), lines[i]);
}

// An earlier version wrote a drive's bytes through as they came; such a line still reads,
// the bytes that are no UTF-8 as U+FFFD, and nothing written now carries them.
TEST(UpdateHistory, RawBytesOfAnEarlierVersionReadAndAreNeverWritten) {
  TempDir dir;
  KeptJournal journal;
  CUpdateHistory history(
      dir.Write("h.jsonl", "{\"time\":\"2026-12-01T10:00:00Z\",\"model\":\"VALDR\xc9N\",\"outcome\":\"updated\"}\n"),
      journal, "test");
  UpdateRecord record = Failed();
  record.model = "ORLET\xff";
  ASSERT_TRUE(history.Append(record).written);
  const HistoryRead read = history.Read();
  EXPECT_EQ(read.damagedLines, 0);
  ASSERT_EQ(read.records.size(), 2u);
  EXPECT_EQ(read.records[0].model, "ORLET\xef\xbf\xbd");
  EXPECT_EQ(read.records[1].model, "VALDR\xef\xbf\xbdN");
  std::ifstream in(dir / "h.jsonl");
  std::string second;
  std::getline(in, second);
  std::getline(in, second);
  EXPECT_NE(second.find("\"model\":\"ORLET\xef\xbf\xbd\""), std::string::npos) << second;
}

TEST(UpdateHistory, AMissingFileIsAnEmptyHistoryAndAnUnreadableOneAnError) {
  TempDir dir;
  KeptJournal journal;
  const HistoryRead missing = CUpdateHistory(dir / "none.jsonl", journal, "test").Read();
  EXPECT_TRUE(missing.ok);
  EXPECT_TRUE(missing.records.empty());
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  for (const std::string& path : {dir / "folder", dir / "pipe"}) {
    const HistoryRead read = CUpdateHistory(path, journal, "test").Read();
    EXPECT_FALSE(read.ok);
    EXPECT_NE(read.error.find(path), std::string::npos) << read.error;
  }
}

TEST(UpdateHistory, AFileThatCannotBeWrittenIsReportedAndTheJournalStillHearsOfIt) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_symlink(dir / "elsewhere.jsonl", dir / "link.jsonl");
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  const std::string cases[] = {
      dir / "pipe",                    // nobody reads it: must not block
      dir / "folder",                  // a folder, not a file
      dir / "no/such/folder/h.jsonl",  // only the file's own folder is ever made
      dir / "link.jsonl",              // a link is never followed
  };
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    KeptJournal journal;
    const HistoryWrite write = CUpdateHistory(path, journal, "test").Append(Failed());
    EXPECT_TRUE(write.kept);
    EXPECT_FALSE(write.written);
    EXPECT_NE(write.error.find(path), std::string::npos) << write.error;
    EXPECT_EQ(journal.entries.size(), 1u);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere.jsonl"));
}

TEST(UpdateHistory, NoFileMeansNoHistoryAtAll) {
  KeptJournal journal;
  CUpdateHistory history("", journal, "test");
  const HistoryWrite write = history.Append(Updated());
  EXPECT_FALSE(write.kept);
  EXPECT_TRUE(journal.entries.empty());
  EXPECT_TRUE(history.Read().ok);
}

TEST(UpdateHistory, PathComesFromTheEnvironmentAndSimulationsKeepNoneOfTheirOwn) {
  unsetenv(CUpdateHistory::kPathVariable);
  EXPECT_EQ(CUpdateHistory::PathFromEnvironment(false), "/var/lib/cobaltix/history.jsonl");
  EXPECT_EQ(CUpdateHistory::PathFromEnvironment(true), "");
  setenv(CUpdateHistory::kPathVariable, "/tmp/other.jsonl", 1);
  EXPECT_EQ(CUpdateHistory::PathFromEnvironment(false), "/tmp/other.jsonl");
  EXPECT_EQ(CUpdateHistory::PathFromEnvironment(true), "/tmp/other.jsonl");
  unsetenv(CUpdateHistory::kPathVariable);
}

TEST(UpdateHistory, TheJournalGetsEveryFieldWithItsMessageId) {
  TempDir dir;
  KeptJournal journal;
  CUpdateHistory history(dir / "h.jsonl", journal, "test");
  history.Append(Updated());
  history.Append(Failed());
  ASSERT_EQ(journal.entries.size(), 2u);

  const auto& ok = journal.entries[0];
  EXPECT_EQ(ok.priority, LOG_NOTICE);
  EXPECT_EQ(ok.fields.at("MESSAGE_ID"), kJournalUpdateSucceeded);
  EXPECT_EQ(ok.fields.at("COBALTIX_DEVICE_PATH"), "/dev/sdb");
  EXPECT_EQ(ok.fields.at("COBALTIX_REVISION_BEFORE"), "0102");
  EXPECT_EQ(ok.fields.at("COBALTIX_REVISION_AFTER"), "0105");
  EXPECT_EQ(ok.fields.at("COBALTIX_IMAGE_SHA256"), std::string(64, 'a'));
  EXPECT_EQ(ok.fields.at("COBALTIX_SEGMENT_COUNT"), "4");
  EXPECT_EQ(ok.fields.at("COBALTIX_MESSAGE_ID"), "1090");
  EXPECT_NE(ok.fields.at("MESSAGE").find("from 0102 to 0105 succeeded"), std::string::npos);
  EXPECT_TRUE(std::regex_match(ok.fields.at("COBALTIX_TIME"), std::regex(R"(\d{4}-.*Z)")));

  const auto& failed = journal.entries[1];
  EXPECT_EQ(failed.priority, LOG_ERR);
  EXPECT_EQ(failed.fields.at("MESSAGE_ID"), kJournalUpdateFailed);
  EXPECT_EQ(failed.fields.count("COBALTIX_REVISION_AFTER"), 0u);
  EXPECT_EQ(failed.fields.at("COBALTIX_STATUS"), "6006");
  EXPECT_NE(failed.fields.at("MESSAGE").find("status 6006: segment 2 of 4"), std::string::npos);
}

// Without libsystemd the entry still goes somewhere (syslog), and nothing breaks.
TEST(LinuxSystemJournal, FallsBackToSyslogWithoutTheLibrary) {
  LinuxSystemJournal journal("libcobaltix-no-such-library.so.0");
  EXPECT_TRUE(journal.Send(LOG_NOTICE, Updated().JournalFields()));
}

}  // namespace
}  // namespace cobaltix
