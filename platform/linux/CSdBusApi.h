#pragma once
// The few sd-bus functions of libsystemd that the sleep inhibitor and the service's client
// need, bound at run time
// from libsystemd.so.0 so that the program still starts where the library is missing (a
// system without systemd). Every function is required; every wrapper checks its entry and
// answers an error (-ENOSYS) or null when it is empty.
#include <cerrno>
#include <cstdint>

#include "common/CDynamicLibrary.h"

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

namespace cobaltix {

// Laid out as libsystemd's sd_bus_error (a stable part of its interface).
struct SdBusError {
  const char* name = nullptr;
  const char* message = nullptr;
  int needFree = 0;
};

class CSdBusApi {
 public:
  using MessageHandler = int (*)(sd_bus_message* message, void* userdata, SdBusError* error);

  static constexpr const char* kLibraryName = "libsystemd.so.0";

  CSdBusApi() = default;
  ~CSdBusApi() { Unload(); }
  CSdBusApi(const CSdBusApi&) = delete;
  CSdBusApi& operator=(const CSdBusApi&) = delete;

  // The program's one table, loaded on first use and unloaded at exit.
  static CSdBusApi& Instance();

  // (Re)loads the library and resolves every function; on failure the table stays empty
  // and the result says which library or function was missing.
  LibraryResult Load(const char* library = kLibraryName);
  void Unload();
  bool IsLoaded() const { return m_library.IsLoaded(); }
  // What the last Load found; kept for the places that show why a list is empty.
  const LibraryResult& LoadResult() const { return m_loadResult; }

  // The system bus (DBUS_SYSTEM_BUS_ADDRESS, else the standard socket).
  int OpenSystem(sd_bus** bus);
  int SetMethodCallTimeout(sd_bus* bus, uint64_t microseconds);
  // Whether the bus's method calls let the service have polkit ask for a password
  // (ALLOW_INTERACTIVE_AUTHORIZATION on each message).
  int SetAllowInteractiveAuthorization(sd_bus* bus, bool allow);
  // A method call with four string arguments ("ssss"), as logind's Inhibit takes.
  int CallMethod4s(sd_bus* bus, const char* destination, const char* path, const char* interface, const char* member,
                   SdBusError* error, sd_bus_message** reply, const char* a, const char* b, const char* c,
                   const char* d);
  // A method call with any arguments, types as sd-bus spells them.
  template <typename... Arguments>
  int CallMethod(sd_bus* bus, const char* destination, const char* path, const char* interface, const char* member,
                 SdBusError* error, sd_bus_message** reply, const char* types, Arguments... arguments) {
    if (bus == nullptr || m_table.sd_bus_call_method == nullptr) return -ENOSYS;
    return m_table.sd_bus_call_method(bus, destination, path, interface, member, error, reply, types, arguments...);
  }
  // The same without waiting: handler gets the answer from Process; slot cancels it.
  template <typename... Arguments>
  int CallMethodAsync(sd_bus* bus, sd_bus_slot** slot, const char* destination, const char* path, const char* interface,
                      const char* member, MessageHandler handler, void* userdata, const char* types,
                      Arguments... arguments) {
    if (bus == nullptr || m_table.sd_bus_call_method_async == nullptr) return -ENOSYS;
    return m_table.sd_bus_call_method_async(bus, slot, destination, path, interface, member, handler, userdata, types,
                                            arguments...);
  }
  // Reads values of the given types from a message.
  template <typename... Arguments>
  int Read(sd_bus_message* message, const char* types, Arguments... arguments) {
    if (message == nullptr || m_table.sd_bus_message_read == nullptr) return -ENOSYS;
    return m_table.sd_bus_message_read(message, types, arguments...);
  }
  // Reads one file descriptor ("h"); the descriptor stays the message's.
  int ReadFd(sd_bus_message* message, int* fd);
  // The error a reply carries, or null for a plain return.
  const SdBusError* MessageError(sd_bus_message* message);
  sd_bus_message* MessageRef(sd_bus_message* message);
  // Reads a property of a basic type ('u', 't', ...) into value.
  int GetPropertyTrivial(sd_bus* bus, const char* destination, const char* path, const char* interface,
                         const char* member, SdBusError* error, char type, void* value);
  // Dispatches what came in (positive while there is more), and waits for more.
  int Process(sd_bus* bus);
  int Wait(sd_bus* bus, uint64_t timeoutMicroseconds);
  sd_bus_slot* SlotUnref(sd_bus_slot* slot);
  sd_bus_message* MessageUnref(sd_bus_message* message);
  void ErrorFree(SdBusError* error);
  sd_bus* FlushCloseUnref(sd_bus* bus);

 private:
  struct Table {
    int (*sd_bus_open_system)(sd_bus**);
    int (*sd_bus_set_method_call_timeout)(sd_bus*, uint64_t);
    int (*sd_bus_set_allow_interactive_authorization)(sd_bus*, int);
    int (*sd_bus_call_method)(sd_bus*, const char*, const char*, const char*, const char*, SdBusError*,
                              sd_bus_message**, const char*, ...);
    int (*sd_bus_message_read)(sd_bus_message*, const char*, ...);
    sd_bus_message* (*sd_bus_message_unref)(sd_bus_message*);
    void (*sd_bus_error_free)(SdBusError*);
    sd_bus* (*sd_bus_flush_close_unref)(sd_bus*);
    int (*sd_bus_call_method_async)(sd_bus*, sd_bus_slot**, const char*, const char*, const char*, const char*,
                                    MessageHandler, void*, const char*, ...);
    const SdBusError* (*sd_bus_message_get_error)(sd_bus_message*);
    sd_bus_message* (*sd_bus_message_ref)(sd_bus_message*);
    int (*sd_bus_get_property_trivial)(sd_bus*, const char*, const char*, const char*, const char*, SdBusError*, char,
                                       void*);
    int (*sd_bus_process)(sd_bus*, sd_bus_message**);
    int (*sd_bus_wait)(sd_bus*, uint64_t);
    sd_bus_slot* (*sd_bus_slot_unref)(sd_bus_slot*);
  };

  CDynamicLibrary m_library;
  Table m_table = {};
  LibraryResult m_loadResult{status::kLibraryMissing, kTextLibraryNotLoaded};
};

}  // namespace cobaltix
