/*
 * Computes SHA-256 through libcrypto functions that are looked up at run time. Load fills the
 * function table and records its outcome; Sha256 calls through that table or, when it is empty,
 * passes the recorded outcome on. Instance shares one table, loaded before the caller gets it.
 */
#include "common/CCryptoApi.h"

#include <algorithm>
#include <string>

namespace cobaltix {

CCryptoApi& CCryptoApi::Instance() {
  // Loaded once on first use; a failed load leaves the table empty for the whole run.
  struct Loaded {
    CCryptoApi api;
    Loaded() { api.Load(); }
  };
  static Loaded table;
  return table.api;
}

LibraryResult CCryptoApi::Load(const char* library) {
  Unload();
  Table table = {};
  const CDynamicLibrary::Symbol entries[] = {
      {"EVP_Digest", reinterpret_cast<void**>(&table.EVP_Digest)},
      {"EVP_sha256", reinterpret_cast<void**>(&table.EVP_sha256)},
  };
  static_assert(sizeof(entries) / sizeof(entries[0]) == sizeof(Table) / sizeof(void*), "every table entry is resolved");
  m_loadResult = m_library.Load(library, entries);
  if (m_loadResult.Succeeded()) m_table = table;
  return m_loadResult;
}

void CCryptoApi::Unload() {
  // Cleared before the library is closed, so no entry is left pointing into unmapped code.
  m_table = {};
  m_library.Close();
  m_loadResult = {status::kLibraryMissing, kTextLibraryNotLoaded};
}

LibraryResult CCryptoApi::Sha256(std::span<const uint8_t> bytes, std::span<uint8_t, kSha256Bytes> digest) {
  if (m_table.EVP_Digest == nullptr) return LibraryResult(m_loadResult).Within("SHA-256");
  // Room for the longest digest libcrypto can write; `digest` is touched only once the length is
  // confirmed.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (m_table.EVP_Digest(bytes.data(), bytes.size(), out, &length, m_table.EVP_sha256(), nullptr) != 1 ||
      length != kSha256Bytes) {
    return {status::kCallFailed, std::string("SHA-256: EVP_Digest failed in ") + kLibraryName};
  }
  std::copy(out, out + kSha256Bytes, digest.begin());
  return status::kSuccess;
}

}  // namespace cobaltix
