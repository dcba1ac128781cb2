#pragma once
// The libblkid function table, bound at run time from libblkid.so.1: only the volume lock
// probes a disk for a filesystem signature, so a command that takes no lock never maps it.
// The header is used for types alone; no function of it is linked. Every function is
// required; a wrapper on an empty table answers null or -1, as libblkid does on failure.
#include <blkid/blkid.h>

#include "common/CDynamicLibrary.h"
#include "common/Result.h"

namespace cobaltix {

class CBlkidApi {
 public:
  static constexpr const char* kLibraryName = "libblkid.so.1";

  CBlkidApi() = default;
  ~CBlkidApi() { Unload(); }
  CBlkidApi(const CBlkidApi&) = delete;
  CBlkidApi& operator=(const CBlkidApi&) = delete;

  // The program's one table, loaded on first use and unloaded at exit.
  static CBlkidApi& Instance();

  // (Re)loads the library and resolves every function; on failure the table stays empty
  // and the result says which library or function was missing.
  LibraryResult Load(const char* library = kLibraryName);
  void Unload();
  bool IsLoaded() const { return m_library.IsLoaded(); }
  const LibraryResult& LoadResult() const { return m_loadResult; }

  blkid_probe NewProbeFromFilename(const char* filename);
  void FreeProbe(blkid_probe probe);
  int ProbeEnableSuperblocks(blkid_probe probe, int enable);
  int ProbeEnablePartitions(blkid_probe probe, int enable);
  // 0: one signature found; 1: none; -2: several (ambivalent); -1: the probe failed.
  int DoSafeProbe(blkid_probe probe);

 private:
  struct Table {
    decltype(&::blkid_new_probe_from_filename) blkid_new_probe_from_filename;
    decltype(&::blkid_free_probe) blkid_free_probe;
    decltype(&::blkid_probe_enable_superblocks) blkid_probe_enable_superblocks;
    decltype(&::blkid_probe_enable_partitions) blkid_probe_enable_partitions;
    decltype(&::blkid_do_safeprobe) blkid_do_safeprobe;
  };

  CDynamicLibrary m_library;
  Table m_table = {};
  LibraryResult m_loadResult{status::kLibraryMissing, kTextLibraryNotLoaded};
};

}  // namespace cobaltix
