// One catalogue lookup of the last of 10,000 entries: our reader, which reads the file once
// per lookup, against a reader that reads the whole file again for every key, as the
// classic private-profile functions do.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/CProfileReader.h"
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
      std::snprintf(entry, sizeof entry, "%04dmodel=%s\n%04drev=0105\n%04drev0000=0101\n%04drev0001=0102\n%04d=%05d.bin\n",
                    n, model, n, n, n, n, n);
      out << entry;
      m_lastModel = model;
    }
    out.close();
    char image[64];
    std::snprintf(image, sizeof image, "/%05d.bin", kEntries - 1);
    std::ofstream(m_folder + image) << std::string(512, '\0');

    std::memset(&m_device, 0, sizeof m_device);
    PutAtaString(kIdentifyModelOffset, kIdentifyModelLength, m_lastModel);
    PutAtaString(kIdentifyRevisionOffset, kIdentifyRevisionLength, "0102");
  }
  ~CatalogueFixture() {
    std::error_code ec;
    std::filesystem::remove_all(m_folder, ec);
  }

  const std::string& Folder() const { return m_folder; }
  const _DEVICE_INFO& Device() const { return m_device; }

 private:
  void PutAtaString(int offset, int length, const std::string& text) {
    for (int i = 0; i < length; ++i) {
      m_device.IdentifyData[offset + (i ^ 1)] = static_cast<uint8_t>(i < static_cast<int>(text.size()) ? text[i] : ' ');
    }
  }
  std::string m_folder;
  std::string m_lastModel;
  _DEVICE_INFO m_device;
};

CatalogueFixture& Fixture() {
  static CatalogueFixture fixture;
  return fixture;
}

// The comparison: every key read opens and parses the whole file again.
int LookupRereadingEveryKey(const std::string& folder, const _DEVICE_INFO& device, std::string& imagePath) {
  const std::string path = folder + "/" + kCatalogueFileName;
  return LookupFirmwareIn(
      [&path](const std::string& key, size_t maxChars) {
        CProfileReader reader;
        reader.Load(path);
        return reader.GetString(kCatalogueSection, key, {}, maxChars);
      },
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
