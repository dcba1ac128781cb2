#pragma once
// The USB gadget in configfs that carries the drive: a device with the drive's USB ids,
// one configuration, one FunctionFS function mounted in a private folder, bound to a USB
// device controller. Everything made is taken down again in reverse order when the object
// ends (unbound first, which the host side sees as an unplug). Modules (libcomposite,
// usb_f_fs, a controller driver) are the caller's business.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace cobaltix::usbdrive {

struct GadgetIdentity {
  uint16_t vid = 0;
  uint16_t pid = 0;
  std::string manufacturer;
  std::string product;
  std::string serial;  // also how the program finds its disk among the kernel's
};

class UsbGadget {
 public:
  UsbGadget() = default;
  ~UsbGadget();
  UsbGadget(const UsbGadget&) = delete;
  UsbGadget& operator=(const UsbGadget&) = delete;

  // Makes the gadget and mounts its FunctionFS; false with error set (what was made is
  // taken down again by the destructor).
  bool Create(const GadgetIdentity& identity, std::string* error);
  const std::string& FunctionFsPath() const { return m_mountPoint; }
  // Binds to the controller (the function's descriptors must have been written).
  bool Bind(const std::string& udc, std::string* error);
  // Unbinds: the host side sees the device unplugged. Safe from any thread, more than once.
  void Unbind();

  // The one controller in /sys/class/udc; nullopt with error set when there is none or more.
  static std::optional<std::string> OnlyController(std::string* error);

 private:
  enum class Made : uint8_t { kFolder, kLink, kMount };
  bool Step(Made kind, const std::string& path, const std::string& target, std::string* error);
  bool WriteAttribute(const std::string& path, const std::string& value, std::string* error);

  std::mutex m_mutex;
  std::string m_root;
  std::string m_mountPoint;
  bool m_bound = false;
  std::vector<std::pair<Made, std::string>> m_made;  // in the order made
};

}  // namespace cobaltix::usbdrive
