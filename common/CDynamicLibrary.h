#pragma once
// A system library opened at run time (dlopen) and a table of its functions resolved by
// name, all or nothing: the tables that wrap optional system libraries either get every
// function or none, so a half-filled table can never be called. Owns the handle and closes
// it when destroyed; move-only.
#include <span>

#include "common/Result.h"

namespace cobaltix {

// The load result a table holds before its first Load and after Unload.
inline constexpr char kTextLibraryNotLoaded[] = "not loaded";

class CDynamicLibrary {
 public:
  // One function to resolve: its exported name and the table entry that receives it.
  struct Symbol {
    const char* name;
    void** slot;
  };

  CDynamicLibrary() = default;
  ~CDynamicLibrary() { Close(); }
  CDynamicLibrary(const CDynamicLibrary&) = delete;
  CDynamicLibrary& operator=(const CDynamicLibrary&) = delete;
  CDynamicLibrary(CDynamicLibrary&& other) noexcept;
  CDynamicLibrary& operator=(CDynamicLibrary&& other) noexcept;

  // Closes any library held, opens `library` (RTLD_NOW | RTLD_LOCAL) and resolves every
  // symbol in order. On failure every slot is emptied, the library is closed again and the
  // detail names the library, the function and the loader's own words:
  //   kLibraryMissing   "libudev.so.1 cannot be loaded: libudev.so.1: cannot open shared object file: ..."
  //   kFunctionMissing  "libudev.so.1 has no function udev_new: ...: undefined symbol: udev_new"
  LibraryResult Load(const char* library, std::span<const Symbol> symbols);
  void Close();
  bool IsLoaded() const { return m_module != nullptr; }

 private:
  void* m_module = nullptr;
};

}  // namespace cobaltix
