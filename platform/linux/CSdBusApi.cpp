/*
 * Forwards a small set of sd-bus calls through a table of function pointers that Load fills from
 * the library. Load resolves into a local table and publishes it after a fully successful lookup,
 * so the wrappers meet either a complete table or an empty one. With an empty table or a null main
 * object they return -ENOSYS or null, or do nothing. Objects obtained here must be released before
 * Unload, because the release wrappers have no effect once the table is empty.
 */
#include "platform/linux/CSdBusApi.h"

#include <cerrno>

namespace cobaltix {

CSdBusApi& CSdBusApi::Instance() {
  // Loaded once on first use; a failed load leaves the table empty for the whole run.
  struct Loaded {
    CSdBusApi api;
    Loaded() { api.Load(); }
  };
  // C++ initialises a local static under a guard, so concurrent first callers wait for the one
  // Load; later Load or Unload calls on the shared table take no lock.
  static Loaded table;
  return table.api;
}

LibraryResult CSdBusApi::Load(const char* library) {
  Unload();

  // Resolved by name in table order; a single missing function empties the whole table.
  Table table = {};
// The field name becomes both the symbol looked up and the slot that receives its address, so a
// Table field must be spelled exactly like the library's function.
#define SDBUS_ENTRY(fn) \
  { #fn, reinterpret_cast < void**>(&table.fn) }
  const CDynamicLibrary::Symbol entries[] = {
      SDBUS_ENTRY(sd_bus_open_system),
      SDBUS_ENTRY(sd_bus_set_method_call_timeout),
      SDBUS_ENTRY(sd_bus_set_allow_interactive_authorization),
      SDBUS_ENTRY(sd_bus_call_method),
      SDBUS_ENTRY(sd_bus_message_read),
      SDBUS_ENTRY(sd_bus_message_unref),
      SDBUS_ENTRY(sd_bus_error_free),
      SDBUS_ENTRY(sd_bus_flush_close_unref),
      SDBUS_ENTRY(sd_bus_call_method_async),
      SDBUS_ENTRY(sd_bus_message_get_error),
      SDBUS_ENTRY(sd_bus_message_ref),
      SDBUS_ENTRY(sd_bus_get_property_trivial),
      SDBUS_ENTRY(sd_bus_process),
      SDBUS_ENTRY(sd_bus_wait),
      SDBUS_ENTRY(sd_bus_slot_unref),
  };
#undef SDBUS_ENTRY
  // Compares counts, 15 entries against 15 pointers, so a field added to Table without an entry
  // above stops the build.
  static_assert(sizeof(entries) / sizeof(entries[0]) == sizeof(Table) / sizeof(void*), "every table entry is resolved");
  m_loadResult = m_library.Load(library, entries);
  if (m_loadResult.Succeeded()) m_table = table;
  return m_loadResult;
}

void CSdBusApi::Unload() {
  // The entries are cleared before the library is closed, so none is left pointing into unmapped
  // code.
  m_table = {};
  m_library.Close();
  m_loadResult = {status::kLibraryMissing, kTextLibraryNotLoaded};
}

int CSdBusApi::OpenSystem(sd_bus** bus) {
  if (bus == nullptr || m_table.sd_bus_open_system == nullptr) return -ENOSYS;
  return m_table.sd_bus_open_system(bus);
}

int CSdBusApi::SetMethodCallTimeout(sd_bus* bus, uint64_t microseconds) {
  if (bus == nullptr || m_table.sd_bus_set_method_call_timeout == nullptr) return -ENOSYS;
  return m_table.sd_bus_set_method_call_timeout(bus, microseconds);
}

int CSdBusApi::SetAllowInteractiveAuthorization(sd_bus* bus, bool allow) {
  if (bus == nullptr || m_table.sd_bus_set_allow_interactive_authorization == nullptr) return -ENOSYS;
  return m_table.sd_bus_set_allow_interactive_authorization(bus, allow ? 1 : 0);
}

int CSdBusApi::CallMethod4s(sd_bus* bus, const char* destination, const char* path, const char* interface,
                            const char* member, SdBusError* error, sd_bus_message** reply, const char* a, const char* b,
                            const char* c, const char* d) {
  if (bus == nullptr || m_table.sd_bus_call_method == nullptr) return -ENOSYS;
  return m_table.sd_bus_call_method(bus, destination, path, interface, member, error, reply, "ssss", a, b, c, d);
}

int CSdBusApi::ReadFd(sd_bus_message* message, int* fd) {
  if (message == nullptr || fd == nullptr || m_table.sd_bus_message_read == nullptr) return -ENOSYS;
  // The descriptor is closed with the message, so a caller that needs it longer must duplicate it
  // before MessageUnref.
  return m_table.sd_bus_message_read(message, "h", fd);
}

const SdBusError* CSdBusApi::MessageError(sd_bus_message* message) {
  // Null also comes back for a null message or an empty table, so null alone does not prove that
  // the call succeeded.
  return message != nullptr && m_table.sd_bus_message_get_error != nullptr ? m_table.sd_bus_message_get_error(message)
                                                                           : nullptr;
}

sd_bus_message* CSdBusApi::MessageRef(sd_bus_message* message) {
  return message != nullptr && m_table.sd_bus_message_ref != nullptr ? m_table.sd_bus_message_ref(message) : nullptr;
}

int CSdBusApi::GetPropertyTrivial(sd_bus* bus, const char* destination, const char* path, const char* interface,
                                  const char* member, SdBusError* error, char type, void* value) {
  if (bus == nullptr || m_table.sd_bus_get_property_trivial == nullptr) return -ENOSYS;
  // The type decides how many bytes are stored: 'u' writes 4 and 't' writes 8, so value must point
  // to a variable of that size.
  return m_table.sd_bus_get_property_trivial(bus, destination, path, interface, member, error, type, value);
}

int CSdBusApi::Process(sd_bus* bus) {
  if (bus == nullptr || m_table.sd_bus_process == nullptr) return -ENOSYS;
  // The null argument means that processed messages are not handed back here; asynchronous replies
  // reach their handlers, which run inside this call.
  return m_table.sd_bus_process(bus, nullptr);
}

int CSdBusApi::Wait(sd_bus* bus, uint64_t timeoutMicroseconds) {
  if (bus == nullptr || m_table.sd_bus_wait == nullptr) return -ENOSYS;
  return m_table.sd_bus_wait(bus, timeoutMicroseconds);
}

sd_bus_slot* CSdBusApi::SlotUnref(sd_bus_slot* slot) {
  return slot != nullptr && m_table.sd_bus_slot_unref != nullptr ? m_table.sd_bus_slot_unref(slot) : nullptr;
}

sd_bus_message* CSdBusApi::MessageUnref(sd_bus_message* message) {
  return message != nullptr && m_table.sd_bus_message_unref != nullptr ? m_table.sd_bus_message_unref(message)
                                                                       : nullptr;
}

void CSdBusApi::ErrorFree(SdBusError* error) {
  if (error != nullptr && m_table.sd_bus_error_free != nullptr) m_table.sd_bus_error_free(error);
}

sd_bus* CSdBusApi::FlushCloseUnref(sd_bus* bus) {
  // Queued messages are sent before the connection closes, which can block.
  return bus != nullptr && m_table.sd_bus_flush_close_unref != nullptr ? m_table.sd_bus_flush_close_unref(bus)
                                                                       : nullptr;
}

}  // namespace cobaltix
