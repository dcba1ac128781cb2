// cobaltix-usb-watch: watches the USB drive's command log during an update in the guest and,
// the moment the first DOWNLOAD MICROCODE block arrives (the drive is then still working on
// it), tells what the system shows of the disk's partitions: mounted or not (/proc/mounts),
// and whether anyone holds them exclusively (an O_EXCL open fails while the lock holds one).
//
//   cobaltix-usb-watch LOG DISK     prints "line=N" (of the block in the log) and per
//                                   partition "mounted NAME=0|1" and "free NAME=0|1"
//   cobaltix-usb-watch - DISK       the same at once, without waiting
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr auto kPoll = std::chrono::milliseconds(5);
constexpr auto kTimeout = std::chrono::seconds(300);
constexpr char kDownloadMicrocode[] = "92";

// The ATA command byte of a pass-through block in a log line ("/dev/sdc<TAB>85 0B ...<TAB>N").
bool IsDownload(const std::string& line) {
  const size_t tab = line.find('\t');
  if (tab == std::string::npos) return false;
  std::istringstream bytes(line.substr(tab + 1, line.rfind('\t') - tab - 1));
  std::vector<std::string> cdb;
  for (std::string b; bytes >> b;) cdb.push_back(b);
  if (cdb.size() == 16 && cdb[0] == "85") return cdb[14] == kDownloadMicrocode;
  if (cdb.size() == 12 && cdb[0] == "A1") return cdb[9] == kDownloadMicrocode;
  return false;
}

int FirstDownloadLine(const std::string& log) {
  std::ifstream in(log);
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (IsDownload(line)) return number;
  }
  return 0;
}

void Report(const std::string& disk) {
  std::string mounts;
  {
    std::ifstream in("/proc/mounts");
    std::ostringstream text;
    text << in.rdbuf();
    mounts = "\n" + text.str();
  }
  std::vector<std::string> partitions;
  if (DIR* dir = ::opendir(("/sys/block/" + disk).c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.rfind(disk, 0) == 0) partitions.push_back(name);
    }
    ::closedir(dir);
  }
  for (const std::string& name : partitions) {
    const bool mounted = mounts.find("\n/dev/" + name + " ") != std::string::npos;
    const int fd = ::open(("/dev/" + name).c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    std::printf("mounted %s=%d\nfree %s=%d\n", name.c_str(), mounted ? 1 : 0, name.c_str(), fd >= 0 ? 1 : 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: cobaltix-usb-watch LOG|- DISK\n");
    return 2;
  }
  const std::string log = argv[1];
  if (log != "-") {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    int line = 0;
    while ((line = FirstDownloadLine(log)) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::printf("timeout\n");
        return 1;
      }
      std::this_thread::sleep_for(kPoll);
    }
    std::printf("line=%d\n", line);
  }
  Report(argv[2]);
  return 0;
}
