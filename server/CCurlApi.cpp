#include "server/CCurlApi.h"

#include <string>

#include "common/StatusCodes.h"

namespace cobaltix {

CCurlApi& CCurlApi::Instance() {
  // Loaded once, on the first network use; a failed load leaves the table empty for the run.
  struct Loaded {
    CCurlApi api;
    Loaded() { api.Load(); }
  };
  static Loaded table;
  return table.api;
}

HttpResult CCurlApi::Load(const char* library) {
  Unload();

  // Resolved by name in table order; a single missing function empties the whole table.
  Table table = {};
  const CDynamicLibrary::Symbol entries[] = {
      {"curl_global_init", reinterpret_cast<void**>(&table.globalInit)},
      {"curl_global_cleanup", reinterpret_cast<void**>(&table.globalCleanup)},
      {"curl_easy_init", reinterpret_cast<void**>(&table.easyInit)},
      {"curl_easy_cleanup", reinterpret_cast<void**>(&table.easyCleanup)},
      {"curl_easy_setopt", reinterpret_cast<void**>(&table.easySetopt)},
      {"curl_easy_getinfo", reinterpret_cast<void**>(&table.easyGetinfo)},
      {"curl_easy_perform", reinterpret_cast<void**>(&table.easyPerform)},
      {"curl_easy_strerror", reinterpret_cast<void**>(&table.easyStrerror)},
      {"curl_slist_append", reinterpret_cast<void**>(&table.slistAppend)},
      {"curl_slist_free_all", reinterpret_cast<void**>(&table.slistFreeAll)},
  };
  static_assert(sizeof(entries) / sizeof(entries[0]) == sizeof(Table) / sizeof(void*), "every table entry is resolved");
  if (const LibraryResult loaded = m_library.Load(library, entries); loaded.Failed()) {
    m_loadResult = loaded.As(status::kConnectFailed);
    return m_loadResult;
  }
  // Once per process, before any other libcurl call and while no other thread uses it: the
  // table is loaded under Instance()'s one-time initialisation.
  if (const CURLcode rc = table.globalInit(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    m_library.Close();
    m_loadResult = {status::kConnectFailed,
                    std::string(library) + ": libcurl did not initialise (" + table.easyStrerror(rc) + ")"};
    return m_loadResult;
  }
  m_table = table;
  m_loadResult = status::kSuccess;
  return m_loadResult;
}

void CCurlApi::Unload() {
  // libcurl's global state (and the TLS library's under it) ends before its code is unmapped.
  if (m_table.globalCleanup != nullptr) m_table.globalCleanup();
  m_table = {};
  m_library.Close();
}

CURL* CCurlApi::EasyInit() { return m_table.easyInit != nullptr ? m_table.easyInit() : nullptr; }

void CCurlApi::EasyCleanup(CURL* curl) {
  if (curl != nullptr && m_table.easyCleanup != nullptr) m_table.easyCleanup(curl);
}

CURLcode CCurlApi::EasyPerform(CURL* curl) {
  if (curl == nullptr || m_table.easyPerform == nullptr) return CURLE_FAILED_INIT;
  return m_table.easyPerform(curl);
}

const char* CCurlApi::EasyStrerror(CURLcode code) {
  return m_table.easyStrerror != nullptr ? m_table.easyStrerror(code) : "libcurl is not loaded";
}

curl_slist* CCurlApi::SlistAppend(curl_slist* list, const char* text) {
  return m_table.slistAppend != nullptr ? m_table.slistAppend(list, text) : nullptr;
}

void CCurlApi::SlistFreeAll(curl_slist* list) {
  if (list != nullptr && m_table.slistFreeAll != nullptr) m_table.slistFreeAll(list);
}

}  // namespace cobaltix
