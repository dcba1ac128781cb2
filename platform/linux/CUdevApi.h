#pragma once
// The libudev function table, bound at run time from libudev.so.1 so that the program
// still starts (and simply finds no disks) where the library is missing. Every function
// is required; every wrapper checks its entry and answers null, 0 or -1 when it is empty.
#include <cstdint>

#include "common/CDynamicLibrary.h"

struct udev;
struct udev_device;
struct udev_enumerate;
struct udev_list_entry;
struct udev_monitor;

namespace cobaltix {

class CUdevApi {
 public:
  static constexpr const char* kLibraryName = "libudev.so.1";

  CUdevApi() = default;
  ~CUdevApi() { Unload(); }
  CUdevApi(const CUdevApi&) = delete;
  CUdevApi& operator=(const CUdevApi&) = delete;

  // The program's one table, loaded on first use and unloaded at exit.
  static CUdevApi& Instance();

  // (Re)loads the library and resolves every function; on failure the table stays empty
  // and the result says which library or function was missing.
  LibraryResult Load(const char* library = kLibraryName);
  // Frees the library and empties the table.
  void Unload();
  bool IsLoaded() const { return m_library.IsLoaded(); }
  // What the last Load found; kept for the places that show why a list is empty.
  const LibraryResult& LoadResult() const { return m_loadResult; }

  udev* New();
  udev* Unref(udev* context);

  udev_enumerate* EnumerateNew(udev* context);
  udev_enumerate* EnumerateUnref(udev_enumerate* enumerate);
  int EnumerateAddMatchSubsystem(udev_enumerate* enumerate, const char* subsystem);
  int EnumerateScanDevices(udev_enumerate* enumerate);
  udev_list_entry* EnumerateGetListEntry(udev_enumerate* enumerate);
  udev_list_entry* ListEntryGetNext(udev_list_entry* entry);
  const char* ListEntryGetName(udev_list_entry* entry);

  udev_device* DeviceNewFromSyspath(udev* context, const char* syspath);
  udev_device* DeviceUnref(udev_device* device);
  // The parent belongs to the child: it is not unreferenced by the caller.
  udev_device* DeviceGetParent(udev_device* device);
  udev_device* DeviceGetParentWithSubsystemDevtype(udev_device* device, const char* subsystem, const char* devtype);
  const char* DeviceGetSubsystem(udev_device* device);
  const char* DeviceGetDevtype(udev_device* device);
  const char* DeviceGetSyspath(udev_device* device);
  const char* DeviceGetSysname(udev_device* device);
  const char* DeviceGetDevnode(udev_device* device);
  const char* DeviceGetDriver(udev_device* device);
  const char* DeviceGetSysattrValue(udev_device* device, const char* sysattr);
  const char* DeviceGetAction(udev_device* device);

  // Hot-plug events (netlink "udev" or "kernel").
  udev_monitor* MonitorNewFromNetlink(udev* context, const char* name);
  int MonitorFilterAddMatchSubsystemDevtype(udev_monitor* monitor, const char* subsystem, const char* devtype);
  int MonitorEnableReceiving(udev_monitor* monitor);
  int MonitorGetFd(udev_monitor* monitor);
  udev_device* MonitorReceiveDevice(udev_monitor* monitor);
  udev_monitor* MonitorUnref(udev_monitor* monitor);

 private:
  struct Table {
    udev* (*udev_new)();
    udev* (*udev_unref)(udev*);
    udev_enumerate* (*udev_enumerate_new)(udev*);
    udev_enumerate* (*udev_enumerate_unref)(udev_enumerate*);
    int (*udev_enumerate_add_match_subsystem)(udev_enumerate*, const char*);
    int (*udev_enumerate_scan_devices)(udev_enumerate*);
    udev_list_entry* (*udev_enumerate_get_list_entry)(udev_enumerate*);
    udev_list_entry* (*udev_list_entry_get_next)(udev_list_entry*);
    const char* (*udev_list_entry_get_name)(udev_list_entry*);
    udev_device* (*udev_device_new_from_syspath)(udev*, const char*);
    udev_device* (*udev_device_unref)(udev_device*);
    udev_device* (*udev_device_get_parent)(udev_device*);
    udev_device* (*udev_device_get_parent_with_subsystem_devtype)(udev_device*, const char*, const char*);
    const char* (*udev_device_get_subsystem)(udev_device*);
    const char* (*udev_device_get_devtype)(udev_device*);
    const char* (*udev_device_get_syspath)(udev_device*);
    const char* (*udev_device_get_sysname)(udev_device*);
    const char* (*udev_device_get_devnode)(udev_device*);
    const char* (*udev_device_get_driver)(udev_device*);
    const char* (*udev_device_get_sysattr_value)(udev_device*, const char*);
    const char* (*udev_device_get_action)(udev_device*);
    udev_monitor* (*udev_monitor_new_from_netlink)(udev*, const char*);
    int (*udev_monitor_filter_add_match_subsystem_devtype)(udev_monitor*, const char*, const char*);
    int (*udev_monitor_enable_receiving)(udev_monitor*);
    int (*udev_monitor_get_fd)(udev_monitor*);
    udev_device* (*udev_monitor_receive_device)(udev_monitor*);
    udev_monitor* (*udev_monitor_unref)(udev_monitor*);
  };

  CDynamicLibrary m_library;
  Table m_table = {};
  LibraryResult m_loadResult{status::kLibraryMissing, kTextLibraryNotLoaded};
};

}  // namespace cobaltix
