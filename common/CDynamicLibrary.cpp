#include "common/CDynamicLibrary.h"

#include <dlfcn.h>

#include <string>
#include <utility>

namespace cobaltix {
namespace {

// The loader's description of its last failure; it keeps one per thread.
std::string LoaderError() {
  const char* text = dlerror();
  return text != nullptr ? text : "no reason given";
}

}  // namespace

CDynamicLibrary::CDynamicLibrary(CDynamicLibrary&& other) noexcept : m_module(std::exchange(other.m_module, nullptr)) {}

CDynamicLibrary& CDynamicLibrary::operator=(CDynamicLibrary&& other) noexcept {
  if (this != &other) {
    Close();
    m_module = std::exchange(other.m_module, nullptr);
  }
  return *this;
}

LibraryResult CDynamicLibrary::Load(const char* library, std::span<const Symbol> symbols) {
  Close();
  for (const Symbol& symbol : symbols) *symbol.slot = nullptr;
  m_module = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (m_module == nullptr) {
    return {status::kLibraryMissing, std::string(library) + " cannot be loaded: " + LoaderError()};
  }

  for (const Symbol& symbol : symbols) {
    dlerror();  // a stale failure must not be taken for this one's
    *symbol.slot = dlsym(m_module, symbol.name);
    if (*symbol.slot == nullptr) {
      const std::string detail = std::string(library) + " has no function " + symbol.name + ": " + LoaderError();
      // One missing function empties the whole table: the entries found so far would point
      // into a library about to be closed.
      for (const Symbol& filled : symbols) *filled.slot = nullptr;
      Close();
      return {status::kFunctionMissing, detail};
    }
  }
  return status::kSuccess;
}

void CDynamicLibrary::Close() {
  if (m_module != nullptr) dlclose(std::exchange(m_module, nullptr));
}

}  // namespace cobaltix
