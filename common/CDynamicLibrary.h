#pragma once
// A system library opened at run time (dlopen) and a table of its functions resolved by
// name, all or nothing: the tables that wrap optional system libraries either get every
// function or none, so a half-filled table can never be called. Owns the handle and closes
// it when destroyed; move-only.
#include <span>

namespace cobaltix {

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
  // symbol in order. True when all were found; otherwise every slot is emptied and the
  // library is closed again.
  bool Load(const char* library, std::span<const Symbol> symbols);
  void Close();
  bool IsLoaded() const { return m_hModule != nullptr; }

 private:
  void* m_hModule = nullptr;
};

}  // namespace cobaltix
