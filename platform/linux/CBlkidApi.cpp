/*
 * Binds libblkid's functions at run time and forwards calls through a table of pointers. Load
 * either fills the whole table or leaves it empty, and each wrapper checks both its argument and
 * its table entry, so a call without a loaded library returns a failure value instead of following
 * a null pointer.
 */
#include "platform/linux/CBlkidApi.h"

namespace cobaltix {
namespace {

// libblkid's own answer for a failed probe.
constexpr int kProbeFailed = -1;

}  // namespace

CBlkidApi& CBlkidApi::Instance() {
  // Loaded once on first use; a failed load leaves the table empty for the whole run.
  struct Loaded {
    CBlkidApi api;
    Loaded() { api.Load(); }
  };
  // A function-local static is initialised exactly once, even when several threads make the first
  // call together.
  static Loaded table;
  return table.api;
}

LibraryResult CBlkidApi::Load(const char* library) {
  Unload();
  // Symbols are resolved into this local copy, and m_table takes it only on success, so a partly
  // resolved set never becomes visible.
  Table table = {};
// One token gives both the symbol's name and its table slot, so the two cannot drift apart.
#define BLKID_ENTRY(fn) \
  { #fn, reinterpret_cast < void**>(&table.fn) }
  const CDynamicLibrary::Symbol entries[] = {
      BLKID_ENTRY(blkid_new_probe_from_filename),
      BLKID_ENTRY(blkid_free_probe),
      BLKID_ENTRY(blkid_probe_enable_superblocks),
      BLKID_ENTRY(blkid_probe_enable_partitions),
      BLKID_ENTRY(blkid_do_safeprobe),
  };
#undef BLKID_ENTRY
  // Counts pointers by size, which holds while Table has nothing but function pointers: five
  // entries against five slots.
  static_assert(sizeof(entries) / sizeof(entries[0]) == sizeof(Table) / sizeof(void*), "every table entry is resolved");
  m_loadResult = m_library.Load(library, entries);
  if (m_loadResult.Succeeded()) m_table = table;
  return m_loadResult;
}

void CBlkidApi::Unload() {
  // Emptied before the library closes, so no entry is left pointing into unmapped code.
  m_table = {};
  m_library.Close();
  m_loadResult = {status::kLibraryMissing, kTextLibraryNotLoaded};
}

blkid_probe CBlkidApi::NewProbeFromFilename(const char* filename) {
  return filename != nullptr && m_table.blkid_new_probe_from_filename != nullptr
             ? m_table.blkid_new_probe_from_filename(filename)
             : nullptr;
}

void CBlkidApi::FreeProbe(blkid_probe probe) {
  if (probe != nullptr && m_table.blkid_free_probe != nullptr) m_table.blkid_free_probe(probe);
}

int CBlkidApi::ProbeEnableSuperblocks(blkid_probe probe, int enable) {
  return probe != nullptr && m_table.blkid_probe_enable_superblocks != nullptr
             ? m_table.blkid_probe_enable_superblocks(probe, enable)
             : kProbeFailed;
}

int CBlkidApi::ProbeEnablePartitions(blkid_probe probe, int enable) {
  return probe != nullptr && m_table.blkid_probe_enable_partitions != nullptr
             ? m_table.blkid_probe_enable_partitions(probe, enable)
             : kProbeFailed;
}

int CBlkidApi::DoSafeProbe(blkid_probe probe) {
  return probe != nullptr && m_table.blkid_do_safeprobe != nullptr ? m_table.blkid_do_safeprobe(probe) : kProbeFailed;
}

}  // namespace cobaltix
