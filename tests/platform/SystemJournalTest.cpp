// The system journal through the real libsystemd: in a private mount namespace a test socket
// takes the place of journald's, so the entry the library sends is read back field by field.
// Needs root for the namespace; skipped (77) without it.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "platform/linux/LinuxSystemJournal.h"
#include "tests/support/CiSkip.h"

namespace cobaltix {
namespace {

constexpr char kJournalFolder[] = "/run/systemd/journal";
constexpr char kJournalSocket[] = "/run/systemd/journal/socket";
constexpr int kSkip = 77;

// journald's native protocol: "NAME=value\n", or for a value with a line break
// "NAME\n" + 64-bit little-endian length + value + "\n".
std::map<std::string, std::string> ParseEntry(const std::string& data) {
  std::map<std::string, std::string> fields;
  size_t at = 0;
  while (at < data.size()) {
    const size_t line = data.find('\n', at);
    const size_t equals = data.find('=', at);
    if (line == std::string::npos) break;
    if (equals != std::string::npos && equals < line) {
      fields[data.substr(at, equals - at)] = data.substr(equals + 1, line - equals - 1);
      at = line + 1;
    } else {
      const std::string name = data.substr(at, line - at);
      uint64_t length = 0;
      for (int i = 7; i >= 0; --i) length = length << 8 | static_cast<uint8_t>(data[line + 1 + i]);
      fields[name] = data.substr(line + 9, length);
      at = line + 9 + length + 1;
    }
  }
  return fields;
}

// Runs in the child: sets up the namespace and the socket, sends, reads back, checks.
int SendAndReadBack() {
  if (unshare(CLONE_NEWNS) != 0) return kSkip;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kSkip;
  if (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) return kSkip;
  mkdir("/run/systemd", 0755);
  mkdir(kJournalFolder, 0755);
  const int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, kJournalSocket);
  if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 2;

  LinuxSystemJournal journal;
  if (!journal.Send(LOG_ERR, {{"MESSAGE", "Firmware update of /dev/sdb failed"},
                              {"MESSAGE_ID", "bd6b90c917214d5a9acc3942b9f29ed1"},
                              {"COBALTIX_DETAIL", "segment 2 of 4:\nthe drive aborted"}})) {
    return 3;
  }
  std::string data(65536, '\0');
  const ssize_t n = recv(sock, data.data(), data.size(), MSG_DONTWAIT);
  if (n <= 0) return 4;
  data.resize(static_cast<size_t>(n));
  const std::map<std::string, std::string> fields = ParseEntry(data);
  const std::map<std::string, std::string> expected = {
      {"PRIORITY", "3"},
      {"SYSLOG_IDENTIFIER", "cobaltix"},
      {"MESSAGE", "Firmware update of /dev/sdb failed"},
      {"MESSAGE_ID", "bd6b90c917214d5a9acc3942b9f29ed1"},
      {"COBALTIX_DETAIL", "segment 2 of 4:\nthe drive aborted"},
  };
  for (const auto& [name, value] : expected) {
    auto it = fields.find(name);
    if (it == fields.end() || it->second != value) {
      std::fprintf(stderr, "field %s: got \"%s\", expected \"%s\"\n", name.c_str(),
                   it == fields.end() ? "<absent>" : it->second.c_str(), value.c_str());
      return 5;
    }
  }
  return 0;
}

TEST(LinuxSystemJournal, SendsEveryFieldToTheJournalSocket) {
  if (geteuid() != 0) COBALTIX_SKIP_OUTSIDE_CI("a private mount namespace needs root");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(SendAndReadBack());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kSkip) COBALTIX_SKIP_OUTSIDE_CI("no private mount namespace here");
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace cobaltix
