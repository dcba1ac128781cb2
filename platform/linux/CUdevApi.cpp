/*
 * Wraps libudev behind a table of function pointers, so callers need no link-time dependency on
 * it. Load resolves the functions into a local table and copies it to m_table on full success; the
 * wrappers then check their object and their entry before calling. Enumeration runs from New
 * through EnumerateNew, a subsystem match and a scan to the list entries, whose names open
 * devices. Monitoring runs from MonitorNewFromNetlink through a filter and MonitorEnableReceiving
 * to MonitorReceiveDevice. Contexts, enumerators, devices and monitors are reference-counted, and
 * their Unref wrappers must run before Unload, which turns them into no-ops.
 */
#include "platform/linux/CUdevApi.h"

namespace cobaltix {

// Calls through a table entry, or answers `fallback` when the entry is empty.
#define UDEV_CALL(name, fallback, ...) (m_table.name != nullptr ? m_table.name(__VA_ARGS__) : (fallback))

CUdevApi& CUdevApi::Instance() {
  // Loaded once on first use; a failed load leaves the table empty for the whole run.
  struct Loaded {
    CUdevApi api;
    Loaded() { api.Load(); }
  };
  // The language guards this initialisation, so threads racing for the first call share one Load;
  // the table itself has no lock against a later Load or Unload.
  static Loaded table;
  return table.api;
}

LibraryResult CUdevApi::Load(const char* library) {
  Unload();

  // Resolved by name in table order; a single missing function empties the whole table.
  Table table = {};
// Stringizing the field name gives the symbol to look up, so renaming a Table field changes which
// function is searched for.
#define UDEV_ENTRY(fn) \
  { #fn, reinterpret_cast < void**>(&table.fn) }
  const CDynamicLibrary::Symbol entries[] = {
      UDEV_ENTRY(udev_new),
      UDEV_ENTRY(udev_unref),
      UDEV_ENTRY(udev_enumerate_new),
      UDEV_ENTRY(udev_enumerate_unref),
      UDEV_ENTRY(udev_enumerate_add_match_subsystem),
      UDEV_ENTRY(udev_enumerate_scan_devices),
      UDEV_ENTRY(udev_enumerate_get_list_entry),
      UDEV_ENTRY(udev_list_entry_get_next),
      UDEV_ENTRY(udev_list_entry_get_name),
      UDEV_ENTRY(udev_device_new_from_syspath),
      UDEV_ENTRY(udev_device_unref),
      UDEV_ENTRY(udev_device_get_parent),
      UDEV_ENTRY(udev_device_get_parent_with_subsystem_devtype),
      UDEV_ENTRY(udev_device_get_subsystem),
      UDEV_ENTRY(udev_device_get_devtype),
      UDEV_ENTRY(udev_device_get_syspath),
      UDEV_ENTRY(udev_device_get_sysname),
      UDEV_ENTRY(udev_device_get_devnode),
      UDEV_ENTRY(udev_device_get_driver),
      UDEV_ENTRY(udev_device_get_sysattr_value),
      UDEV_ENTRY(udev_device_get_action),
      UDEV_ENTRY(udev_monitor_new_from_netlink),
      UDEV_ENTRY(udev_monitor_filter_add_match_subsystem_devtype),
      UDEV_ENTRY(udev_monitor_enable_receiving),
      UDEV_ENTRY(udev_monitor_get_fd),
      UDEV_ENTRY(udev_monitor_receive_device),
      UDEV_ENTRY(udev_monitor_unref),
  };
#undef UDEV_ENTRY
  // Both sides are 27 now; a new Table field without an entry above fails here at build time
  // instead of staying null at run time.
  static_assert(sizeof(entries) / sizeof(entries[0]) == sizeof(Table) / sizeof(void*), "every table entry is resolved");
  m_loadResult = m_library.Load(library, entries);
  // On failure the local table may be partly filled, so it is dropped and m_table stays as Unload
  // left it.
  if (m_loadResult.Succeeded()) m_table = table;
  return m_loadResult;
}

void CUdevApi::Unload() {
  // Clearing comes before closing, so no entry outlives the code it points to.
  m_table = {};
  m_library.Close();
  m_loadResult = {status::kLibraryMissing, kTextLibraryNotLoaded};
}

udev* CUdevApi::New() { return UDEV_CALL(udev_new, nullptr); }
udev* CUdevApi::Unref(udev* context) { return context ? UDEV_CALL(udev_unref, nullptr, context) : nullptr; }

udev_enumerate* CUdevApi::EnumerateNew(udev* context) {
  return context ? UDEV_CALL(udev_enumerate_new, nullptr, context) : nullptr;
}
udev_enumerate* CUdevApi::EnumerateUnref(udev_enumerate* enumerate) {
  return enumerate ? UDEV_CALL(udev_enumerate_unref, nullptr, enumerate) : nullptr;
}
int CUdevApi::EnumerateAddMatchSubsystem(udev_enumerate* enumerate, const char* subsystem) {
  // Matches must be added before EnumerateScanDevices to affect its result; several subsystems
  // widen the selection rather than narrow it.
  return enumerate ? UDEV_CALL(udev_enumerate_add_match_subsystem, -1, enumerate, subsystem) : -1;
}
int CUdevApi::EnumerateScanDevices(udev_enumerate* enumerate) {
  return enumerate ? UDEV_CALL(udev_enumerate_scan_devices, -1, enumerate) : -1;
}
udev_list_entry* CUdevApi::EnumerateGetListEntry(udev_enumerate* enumerate) {
  // The list belongs to the enumerator, so its entries become invalid at EnumerateUnref. Null
  // means an empty result as well as a failure.
  return enumerate ? UDEV_CALL(udev_enumerate_get_list_entry, nullptr, enumerate) : nullptr;
}
udev_list_entry* CUdevApi::ListEntryGetNext(udev_list_entry* entry) {
  return entry ? UDEV_CALL(udev_list_entry_get_next, nullptr, entry) : nullptr;
}
const char* CUdevApi::ListEntryGetName(udev_list_entry* entry) {
  // For a device enumeration the name is the syspath, which is what DeviceNewFromSyspath takes;
  // that wrapper also accepts the null returned here.
  return entry ? UDEV_CALL(udev_list_entry_get_name, nullptr, entry) : nullptr;
}

udev_device* CUdevApi::DeviceNewFromSyspath(udev* context, const char* syspath) {
  // The new device carries its own reference, which the caller gives back with DeviceUnref.
  return context && syspath ? UDEV_CALL(udev_device_new_from_syspath, nullptr, context, syspath) : nullptr;
}
udev_device* CUdevApi::DeviceUnref(udev_device* device) {
  return device ? UDEV_CALL(udev_device_unref, nullptr, device) : nullptr;
}
udev_device* CUdevApi::DeviceGetParent(udev_device* device) {
  return device ? UDEV_CALL(udev_device_get_parent, nullptr, device) : nullptr;
}
udev_device* CUdevApi::DeviceGetParentWithSubsystemDevtype(udev_device* device, const char* subsystem,
                                                           const char* devtype) {
  // Searches upwards from the parent, not from the device itself. A null devtype accepts any type
  // in the subsystem, and the device found belongs to the child.
  return device ? UDEV_CALL(udev_device_get_parent_with_subsystem_devtype, nullptr, device, subsystem, devtype)
                : nullptr;
}
const char* CUdevApi::DeviceGetSubsystem(udev_device* device) {
  // This string, like those of the getters below, is owned by the device and must be copied before
  // DeviceUnref if it is needed later.
  return device ? UDEV_CALL(udev_device_get_subsystem, nullptr, device) : nullptr;
}
const char* CUdevApi::DeviceGetDevtype(udev_device* device) {
  return device ? UDEV_CALL(udev_device_get_devtype, nullptr, device) : nullptr;
}
const char* CUdevApi::DeviceGetSyspath(udev_device* device) {
  return device ? UDEV_CALL(udev_device_get_syspath, nullptr, device) : nullptr;
}
const char* CUdevApi::DeviceGetSysname(udev_device* device) {
  return device ? UDEV_CALL(udev_device_get_sysname, nullptr, device) : nullptr;
}
const char* CUdevApi::DeviceGetDevnode(udev_device* device) {
  return device ? UDEV_CALL(udev_device_get_devnode, nullptr, device) : nullptr;
}
const char* CUdevApi::DeviceGetDriver(udev_device* device) {
  return device ? UDEV_CALL(udev_device_get_driver, nullptr, device) : nullptr;
}
const char* CUdevApi::DeviceGetSysattrValue(udev_device* device, const char* sysattr) {
  // The name may be a path relative to the device's directory, so "device/vendor" on a disk reads
  // an attribute of the device beneath it.
  return device && sysattr ? UDEV_CALL(udev_device_get_sysattr_value, nullptr, device, sysattr) : nullptr;
}
const char* CUdevApi::DeviceGetAction(udev_device* device) {
  // Null for devices opened by syspath, since an action comes with a monitor event.
  return device ? UDEV_CALL(udev_device_get_action, nullptr, device) : nullptr;
}

udev_monitor* CUdevApi::MonitorNewFromNetlink(udev* context, const char* name) {
  return context && name ? UDEV_CALL(udev_monitor_new_from_netlink, nullptr, context, name) : nullptr;
}
int CUdevApi::MonitorFilterAddMatchSubsystemDevtype(udev_monitor* monitor, const char* subsystem, const char* devtype) {
  // Filters belong before MonitorEnableReceiving, so that unwanted events are not queued from the
  // start. A null devtype matches the whole subsystem.
  return monitor ? UDEV_CALL(udev_monitor_filter_add_match_subsystem_devtype, -1, monitor, subsystem, devtype) : -1;
}
int CUdevApi::MonitorEnableReceiving(udev_monitor* monitor) {
  return monitor ? UDEV_CALL(udev_monitor_enable_receiving, -1, monitor) : -1;
}
// The descriptor is for polling and stays the monitor's: it is closed with the last MonitorUnref,
// not by the caller.
int CUdevApi::MonitorGetFd(udev_monitor* monitor) { return monitor ? UDEV_CALL(udev_monitor_get_fd, -1, monitor) : -1; }
udev_device* CUdevApi::MonitorReceiveDevice(udev_monitor* monitor) {
  // Unlike a parent, the received device is the caller's to release with DeviceUnref.
  return monitor ? UDEV_CALL(udev_monitor_receive_device, nullptr, monitor) : nullptr;
}
udev_monitor* CUdevApi::MonitorUnref(udev_monitor* monitor) {
  return monitor ? UDEV_CALL(udev_monitor_unref, nullptr, monitor) : nullptr;
}

#undef UDEV_CALL

}  // namespace cobaltix
