// One catalogue lookup of the last of 10,000 entries: our reader, which reads the file once
// per lookup, against a reader that reads the whole file again for every key, as the
// classic private-profile functions do.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "common/CProfileReader.h"
#include "common/ProfileText.h"
#include "device/CAtaDevice.h"
#include "firmware/FirmwareCatalogue.h"

namespace cobaltix {
namespace {

constexpr int kEntries = 10000;

// A firmware folder with a 10,000-entry catalogue whose last entry names the device.
class CatalogueFixture {
 public:
  CatalogueFixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cobaltix-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    m_folder = pattern;
    std::ofstream out(m_folder + "/Orlet.ini");
    out << "[Firmware]\n";
    for (int n = 0; n < kEntries; ++n) {
      char model[32];
      std::snprintf(model, sizeof model, "VALDREN MODEL-%05d", n);
      char entry[256];
      std::snprintf(entry, sizeof entry,
                    "%04dmodel=%s\n%04drev=0105\n%04drev0000=0101\n%04drev0001=0102\n%04d=%05d.bin\n", n, model, n, n,
                    n, n, n);
      out << entry;
      m_lastModel = model;
    }
    out.close();
    char image[64];
    std::snprintf(image, sizeof image, "/%05d.bin", kEntries - 1);
    std::ofstream(m_folder + image) << std::string(512, '\0');

    PutAtaString(kIdentifyModelOffset, kIdentifyModelLength, m_lastModel);
    PutAtaString(kIdentifyRevisionOffset, kIdentifyRevisionLength, "0102");
  }
  ~CatalogueFixture() {
    std::error_code ec;
    std::filesystem::remove_all(m_folder, ec);
  }
  CatalogueFixture(const CatalogueFixture&) = delete;
  CatalogueFixture& operator=(const CatalogueFixture&) = delete;

  const std::string& Folder() const { return m_folder; }
  const DEVICE_INFO& Device() const { return m_device; }

 private:
  void PutAtaString(int offset, int length, const std::string& text) {
    for (int i = 0; i < length; ++i) {
      m_device.IdentifyData[offset + (i ^ 1)] = static_cast<uint8_t>(i < static_cast<int>(text.size()) ? text[i] : ' ');
    }
  }
  std::string m_folder;
  std::string m_lastModel;
  DEVICE_INFO m_device{};  // value-initialised: it holds a vector
};

CatalogueFixture& Fixture() {
  static CatalogueFixture fixture;
  return fixture;
}

using profile_text::EqualsNoCase;
using profile_text::Trim;

// The comparison reader, as the classic private-profile function works: every call reads
// the whole file and walks it line by line up to the first matching key. Same rules as
// our reader (case-insensitive names, trimmed values, one pair of quotes, ';' comments).
std::string ReadKeyFromFile(const std::string& path, std::string_view section, std::string_view key, size_t maxChars) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  bool inSection = false;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line = Trim(std::string_view(text).substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      inSection =
          EqualsNoCase(Trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1)), section);
      continue;
    }
    size_t eq = line.find('=');
    if (!inSection || eq == std::string_view::npos || !EqualsNoCase(Trim(line.substr(0, eq)), key)) continue;
    std::string_view value = Trim(line.substr(eq + 1));
    if (value.size() >= 2 &&
        ((value.front() == '"' && value.back() == '"') || (value.front() == '\'' && value.back() == '\''))) {
      value = value.substr(1, value.size() - 2);
    }
    return CProfileReader::CutToChars(value, maxChars);
  }
  return {};
}

int LookupRereadingEveryKey(const std::string& folder, const DEVICE_INFO& device, std::string& imagePath) {
  const std::string path = folder + "/" + kCatalogueFileName;
  return LookupFirmwareIn([&path](const std::string& key,
                                  size_t maxChars) { return ReadKeyFromFile(path, kCatalogueSection, key, maxChars); },
                          folder, device, imagePath);
}

void BM_CatalogueLookupLastOf10000_ReadOnce(benchmark::State& state) {
  CatalogueFixture& f = Fixture();
  std::string imagePath;
  for (auto _ : state) {
    benchmark::DoNotOptimize(LookupFirmware(f.Folder(), f.Device(), imagePath));
  }
  if (imagePath.empty()) state.SkipWithError("the last entry was not found");
}
BENCHMARK(BM_CatalogueLookupLastOf10000_ReadOnce)->Unit(benchmark::kMillisecond);

void BM_CatalogueLookupLastOf10000_RereadEveryKey(benchmark::State& state) {
  CatalogueFixture& f = Fixture();
  std::string once;
  const int expected = LookupFirmware(f.Folder(), f.Device(), once);
  std::string imagePath;
  int outcome = -1;
  for (auto _ : state) {
    outcome = LookupRereadingEveryKey(f.Folder(), f.Device(), imagePath);
    benchmark::DoNotOptimize(outcome);
  }
  if (outcome != expected || imagePath != once) state.SkipWithError("the two readers disagree");
}
// One lookup re-reads the file about 10,000 times; a single iteration tells enough.
BENCHMARK(BM_CatalogueLookupLastOf10000_RereadEveryKey)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace cobaltix
