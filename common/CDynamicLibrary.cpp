#include "common/CDynamicLibrary.h"

#include <dlfcn.h>

#include <utility>

namespace cobaltix {

CDynamicLibrary::CDynamicLibrary(CDynamicLibrary&& other) noexcept
    : m_hModule(std::exchange(other.m_hModule, nullptr)) {}

CDynamicLibrary& CDynamicLibrary::operator=(CDynamicLibrary&& other) noexcept {
  if (this != &other) {
    Close();
    m_hModule = std::exchange(other.m_hModule, nullptr);
  }
  return *this;
}

bool CDynamicLibrary::Load(const char* library, std::span<const Symbol> symbols) {
  Close();
  for (const Symbol& symbol : symbols) *symbol.slot = nullptr;
  m_hModule = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (m_hModule == nullptr) return false;

  for (const Symbol& symbol : symbols) {
    *symbol.slot = dlsym(m_hModule, symbol.name);
    if (*symbol.slot == nullptr) {
      // One missing function empties the whole table: the entries found so far would point
      // into a library about to be closed.
      for (const Symbol& filled : symbols) *filled.slot = nullptr;
      Close();
      return false;
    }
  }
  return true;
}

void CDynamicLibrary::Close() {
  if (m_hModule != nullptr) dlclose(std::exchange(m_hModule, nullptr));
}

}  // namespace cobaltix
