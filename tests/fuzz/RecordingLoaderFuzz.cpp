// Any text as a recording: the loader either refuses it with a status or gives lines that
// passed every check; it never crashes, hangs or reads past its caps.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/record/Recording.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cobaltix::Recording recording;
  (void)cobaltix::Recording::Parse(std::string(reinterpret_cast<const char*>(data), size), "fuzz.jsonl", recording);
  return 0;
}
