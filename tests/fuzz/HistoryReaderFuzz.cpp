// Any bytes as the update history: the reader counts what is no record and keeps the rest;
// it never crashes, and never holds more than one line's limit of a line.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/WriteAll.h"
#include "firmware/CUpdateHistory.h"
#include "platform/ISystemJournal.h"
#include "tests/fuzz/FuzzTempFile.h"

namespace {

class NoJournal : public cobaltix::ISystemJournal {
 public:
  bool Send(int, const std::vector<Field>&) override { return true; }
};

// One file rewritten for every input.
const std::string& HistoryPath() {
  static const cobaltix::fuzz::FuzzTempFile file("cobaltix-fuzz-history");
  return file.Path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace cobaltix;
  const int fd = ::open(HistoryPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) std::abort();
  (void)WriteAll(fd, std::string(reinterpret_cast<const char*>(data), size));
  ::close(fd);
  NoJournal journal;
  (void)CUpdateHistory(HistoryPath(), journal, "fuzz").Read();
  return 0;
}
