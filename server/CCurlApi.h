#pragma once
// The libcurl function table, bound at run time from libcurl.so.4: only a command that goes
// to the network pays for mapping libcurl and the TLS, compression and name libraries it
// pulls in. The header is used for types and constants alone; no function of it is linked.
// Every function is required; a wrapper on an empty table answers null or an error code.
#include <curl/curl.h>

#include <type_traits>

#include "common/CDynamicLibrary.h"
#include "common/Result.h"

namespace cobaltix {

class CCurlApi {
 public:
  static constexpr const char* kLibraryName = "libcurl.so.4";

  CCurlApi() = default;
  ~CCurlApi() { Unload(); }
  CCurlApi(const CCurlApi&) = delete;
  CCurlApi& operator=(const CCurlApi&) = delete;

  // The program's one table: loaded, and libcurl initialised, on first use; unloaded at exit.
  static CCurlApi& Instance();

  // (Re)loads the library, resolves every function and initialises libcurl. On failure the
  // table is empty and the result says why: kConnectFailed with the loader's reason
  // ("libcurl.so.4: cannot open shared object file: No such file or directory").
  HttpResult Load(const char* library = kLibraryName);
  // Ends libcurl's global state, frees the library and empties the table.
  void Unload();
  bool IsLoaded() const { return m_library.IsLoaded(); }
  // What the last Load gave (success until a load failed).
  const HttpResult& LoadResult() const { return m_loadResult; }

  CURL* EasyInit();
  void EasyCleanup(CURL* curl);
  CURLcode EasyPerform(CURL* curl);
  const char* EasyStrerror(CURLcode code);
  curl_slist* SlistAppend(curl_slist* list, const char* text);
  void SlistFreeAll(curl_slist* list);

  // curl_easy_setopt and curl_easy_getinfo take their value through "...": without the
  // header's type checks (which work on the named function only), a value of the wrong width
  // would be read as garbage, so only the types libcurl reads are let through.
  template <typename T>
  CURLcode SetOpt(CURL* curl, CURLoption option, T value) {
    static_assert(
        std::is_same_v<T, long> || std::is_same_v<T, curl_off_t> || std::is_pointer_v<T> || std::is_null_pointer_v<T>,
        "libcurl reads options as long, curl_off_t or a pointer");
    if (curl == nullptr || m_table.easySetopt == nullptr) return CURLE_FAILED_INIT;
    return m_table.easySetopt(curl, option, value);
  }
  template <typename T>
  CURLcode GetInfo(CURL* curl, CURLINFO info, T* value) {
    static_assert(
        std::is_same_v<T, long> || std::is_same_v<T, curl_off_t> || std::is_same_v<T, double> || std::is_pointer_v<T>,
        "libcurl answers information as long, curl_off_t, double or a pointer");
    if (curl == nullptr || m_table.easyGetinfo == nullptr) return CURLE_FAILED_INIT;
    return m_table.easyGetinfo(curl, info, value);
  }

 private:
  struct Table {
    CURLcode (*globalInit)(long flags);
    void (*globalCleanup)();
    CURL* (*easyInit)();
    void (*easyCleanup)(CURL*);
    CURLcode (*easySetopt)(CURL*, CURLoption, ...);
    CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...);
    CURLcode (*easyPerform)(CURL*);
    const char* (*easyStrerror)(CURLcode);
    curl_slist* (*slistAppend)(curl_slist*, const char*);
    void (*slistFreeAll)(curl_slist*);
  };

  CDynamicLibrary m_library;
  Table m_table = {};
  HttpResult m_loadResult;
};

}  // namespace cobaltix
