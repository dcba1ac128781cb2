/*
 * Builds a USB gadget out of configfs folders, attribute files and a link, mounts its FunctionFS
 * and attaches it to a controller by writing the controller's name. Each folder, link and mount is
 * recorded once made, so the destructor can undo a complete or a half-built gadget from the same
 * list. Create comes first, since Bind and Unbind write below the root path it sets; a mutex
 * guards the bound flag between threads.
 */
#include "UsbGadget.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/WriteAll.h"

namespace cobaltix::usbdrive {
namespace {

constexpr char kGadgetRoot[] = "/sys/kernel/config/usb_gadget";
constexpr char kControllers[] = "/sys/class/udc";
constexpr char kMountTemplate[] = "/tmp/cobaltix-ffs-XXXXXX";
constexpr char kLanguage[] = "/strings/0x409";
constexpr char kConfiguration[] = "/configs/c.1";
constexpr char kBcdUsb20[] = "0x0200";
constexpr char kBcdDevice[] = "0x0100";
constexpr char kMaxPowerMa[] = "100";

std::string Hex(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", value);
  return text;
}

}  // namespace

UsbGadget::~UsbGadget() {
  Unbind();
  // Newest first: the mount goes before its mount point, and the link before the function and
  // configuration folders it ties together.
  for (auto it = m_made.rbegin(); it != m_made.rend(); ++it) {
    const std::string& path = it->second;
    switch (it->first) {
      case Made::kMount:
        if (::umount2(path.c_str(), 0) != 0)
          std::fprintf(stderr, "cannot unmount %s: %s\n", path.c_str(), std::strerror(errno));
        break;
      case Made::kLink:
        ::unlink(path.c_str());
        break;
      case Made::kFolder:
        // In configfs, rmdir takes a folder's attribute files with it, so those were never
        // recorded.
        if (::rmdir(path.c_str()) != 0)
          std::fprintf(stderr, "cannot remove %s: %s\n", path.c_str(), std::strerror(errno));
        break;
    }
  }
}

bool UsbGadget::Step(Made kind, const std::string& path, const std::string& target, std::string* error) {
  int rc = 0;
  switch (kind) {
    case Made::kFolder:
      rc = ::mkdir(path.c_str(), 0755);
      break;
    case Made::kLink:
      rc = ::symlink(target.c_str(), path.c_str());
      break;
    case Made::kMount:
      rc = ::mount(target.c_str(), path.c_str(), "functionfs", 0, nullptr);
      break;
  }
  if (rc != 0) {
    *error = "cannot make " + path + ": " + std::strerror(errno);
    return false;
  }
  // Recorded only after success, so the teardown does not touch a path that something else made,
  // such as a folder that already existed.
  m_made.emplace_back(kind, path);
  return true;
}

bool UsbGadget::WriteAttribute(const std::string& path, const std::string& value, std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  const bool ok = fd >= 0 && WriteAll(fd, value);
  // Taken before close, which may overwrite errno.
  const int saved = errno;
  if (fd >= 0) ::close(fd);
  if (!ok) *error = "cannot write " + path + ": " + std::strerror(saved);
  return ok;
}

bool UsbGadget::Create(const GadgetIdentity& identity, std::string* error) {
  struct stat st {};
  if (::stat(kGadgetRoot, &st) != 0) {
    *error = std::string(kGadgetRoot) + " is missing (mount configfs, load libcomposite)";
    return false;
  }
  // The process id keeps two running instances apart: process 1234 gets a folder and a function
  // whose names end in 1234.
  const std::string name = "cobaltix" + std::to_string(::getpid());
  m_root = std::string(kGadgetRoot) + "/" + name;
  const std::string function = m_root + "/functions/ffs." + name;
  // mkdtemp writes the chosen name into its argument, so it needs a writable copy, terminator
  // included.
  char mountPoint[sizeof kMountTemplate];
  std::memcpy(mountPoint, kMountTemplate, sizeof kMountTemplate);
  if (!Step(Made::kFolder, m_root, "", error) || !WriteAttribute(m_root + "/idVendor", Hex(identity.vid), error) ||
      !WriteAttribute(m_root + "/idProduct", Hex(identity.pid), error) ||
      !WriteAttribute(m_root + "/bcdUSB", kBcdUsb20, error) ||
      !WriteAttribute(m_root + "/bcdDevice", kBcdDevice, error) ||
      !Step(Made::kFolder, m_root + kLanguage, "", error) ||
      !WriteAttribute(m_root + kLanguage + "/manufacturer", identity.manufacturer, error) ||
      !WriteAttribute(m_root + kLanguage + "/product", identity.product, error) ||
      !WriteAttribute(m_root + kLanguage + "/serialnumber", identity.serial, error) ||
      !Step(Made::kFolder, m_root + kConfiguration, "", error) ||
      !WriteAttribute(m_root + kConfiguration + "/MaxPower", kMaxPowerMa, error) ||
      !Step(Made::kFolder, function, "", error)) {
    return false;
  }
  if (::stat(function.c_str(), &st) != 0) {
    *error = "no FunctionFS in configfs (load usb_f_fs)";
    return false;
  }
  // Linking the function into the configuration is what makes it part of the device.
  if (!Step(Made::kLink, m_root + kConfiguration + "/ffs." + name, function, error)) return false;
  if (::mkdtemp(mountPoint) == nullptr) {
    *error = std::string("cannot make a folder for FunctionFS: ") + std::strerror(errno);
    return false;
  }
  // mkdtemp has made the folder already, so it is recorded here rather than through Step.
  m_made.emplace_back(Made::kFolder, mountPoint);
  // The mount source is the instance name, the part after "ffs.", which is how FunctionFS finds
  // its function.
  if (!Step(Made::kMount, mountPoint, name, error)) return false;
  m_mountPoint = mountPoint;
  return true;
}

bool UsbGadget::Bind(const std::string& udc, std::string* error) {
  std::lock_guard lock(m_mutex);
  if (!WriteAttribute(m_root + "/UDC", udc, error)) return false;
  m_bound = true;
  return true;
}

void UsbGadget::Unbind() {
  std::lock_guard lock(m_mutex);
  // A second call, such as the destructor's after an explicit unbind, ends here and writes
  // nothing.
  if (!m_bound) return;
  std::string error;
  // An empty name detaches the controller; the newline gives the write a byte to carry.
  if (!WriteAttribute(m_root + "/UDC", "\n", &error)) std::fprintf(stderr, "%s\n", error.c_str());
  m_bound = false;
}

std::optional<std::string> UsbGadget::OnlyController(std::string* error) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(kControllers)) {
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
  }
  if (names.size() == 1) return names[0];
  *error = names.empty() ? "no USB device controller in /sys/class/udc (load dummy_hcd)"
                         : "more than one USB device controller: name one with --udc";
  return std::nullopt;
}

}  // namespace cobaltix::usbdrive
