#pragma once
// The part of OpenSSL's libcrypto the drive commands use (SHA-256 digests), bound at run
// time from libcrypto.so.3: relocating libcrypto is most of what a linked copy would add
// to every start of the command line, and a command that hashes nothing never maps it.
// The header is used for types alone (the table's entries have OpenSSL's own declared
// types); no function of it is linked. Every function is required; on an empty table
// Sha256 fails and says why.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/CDynamicLibrary.h"
#include "common/Result.h"

namespace cobaltix {

class CCryptoApi {
 public:
  static constexpr const char* kLibraryName = "libcrypto.so.3";
  // SHA-256's digest size in bytes.
  static constexpr size_t kSha256Bytes = 32;

  CCryptoApi() = default;
  ~CCryptoApi() { Unload(); }
  CCryptoApi(const CCryptoApi&) = delete;
  CCryptoApi& operator=(const CCryptoApi&) = delete;

  // The program's one table, loaded on first use and unloaded at exit.
  static CCryptoApi& Instance();

  // (Re)loads the library and resolves every function; on failure the table stays empty
  // and the result says which library or function was missing.
  LibraryResult Load(const char* library = kLibraryName);
  void Unload();
  bool IsLoaded() const { return m_library.IsLoaded(); }
  const LibraryResult& LoadResult() const { return m_loadResult; }

  // SHA-256 of `bytes` into `digest`. Fails with the load result when the table is empty,
  // or with kCallFailed when libcrypto refuses the digest.
  LibraryResult Sha256(std::span<const uint8_t> bytes, std::span<uint8_t, kSha256Bytes> digest);

 private:
  struct Table {
    decltype(&::EVP_Digest) EVP_Digest;
    decltype(&::EVP_sha256) EVP_sha256;
  };

  CDynamicLibrary m_library;
  Table m_table = {};
  LibraryResult m_loadResult{status::kLibraryMissing, kTextLibraryNotLoaded};
};

}  // namespace cobaltix
