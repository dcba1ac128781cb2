/*
 * Sets up and serves the control endpoint of a FunctionFS function. Open writes the descriptor
 * block and then the string block to ep0, both built here byte by byte; Serve then loops over ep0
 * events and answers the class requests, stalling other setup requests. The descriptor both calls
 * share is owned by the object and closed by Close or the destructor.
 */
#include "FunctionFsControl.h"

#include <endian.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cobaltix::usbdrive {
namespace {

constexpr uint8_t kClassMassStorage = 0x08;
constexpr uint8_t kSubclassScsi = 0x06;
constexpr uint8_t kProtocolBulkOnly = 0x50;
constexpr uint8_t kEndpointIn = 0x81;
constexpr uint8_t kEndpointOut = 0x02;
constexpr uint16_t kFullSpeedPacket = 64;
constexpr uint16_t kHighSpeedPacket = 512;
constexpr uint16_t kLanguageEnglishUs = 0x0409;
constexpr char kInterfaceName[] = "Bulk-Only mass storage";
// Class requests of the Bulk-Only Transport.
constexpr uint8_t kRequestGetMaxLun = 0xFE;
constexpr uint8_t kRequestReset = 0xFF;
constexpr uint8_t kClassInterfaceIn = USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE;
constexpr uint8_t kClassInterfaceOut = USB_DIR_OUT | USB_TYPE_CLASS | USB_RECIP_INTERFACE;
constexpr uint8_t kMaxLun = 0;

// Appends the low bytes of value, least significant first, as FunctionFS and USB descriptors
// expect: Put(out, 512, 2) appends 00 02.
void Put(std::vector<uint8_t>& out, uint32_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// One speed's set of three descriptors, 9 + 7 + 7 = 23 bytes. The final 1 of the interface
// descriptor is the index of its name, the single string in StringBlock. The order of the
// endpoints decides the file names: IN becomes ep1, OUT becomes ep2.
void PutInterface(std::vector<uint8_t>& out, uint16_t packet) {
  out.insert(out.end(), {USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, 2, kClassMassStorage, kSubclassScsi,
                         kProtocolBulkOnly, 1});
  for (uint8_t address : {kEndpointIn, kEndpointOut}) {
    out.insert(out.end(), {USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, address, USB_ENDPOINT_XFER_BULK});
    Put(out, packet, 2);
    out.push_back(0);
  }
}

// The block has to go out in one write, because FunctionFS parses each write as a complete block;
// a short count is therefore a failure.
bool WriteBlock(int fd, const std::vector<uint8_t>& block) {
  return ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
}

}  // namespace

std::vector<uint8_t> FunctionFsControl::DescriptorBlock() {
  std::vector<uint8_t> out;
  Put(out, FUNCTIONFS_DESCRIPTORS_MAGIC_V2, 4);
  Put(out, 0, 4);  // length, filled in below
  Put(out, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC, 4);
  Put(out, 3, 4);  // descriptors at full speed: the interface and its two endpoints
  Put(out, 3, 4);  // and at high speed
  PutInterface(out, kFullSpeedPacket);
  PutInterface(out, kHighSpeedPacket);
  // The length covers the whole block, header included, so it is patched into bytes 4 to 7 once
  // everything is appended: 20 header bytes + 2 * 23 = 66.
  const uint32_t length = static_cast<uint32_t>(out.size());
  for (size_t i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(length >> (8 * i));
  return out;
}

std::vector<uint8_t> FunctionFsControl::StringBlock() {
  std::vector<uint8_t> out;
  Put(out, FUNCTIONFS_STRINGS_MAGIC, 4);
  Put(out, 0, 4);
  Put(out, 1, 4);  // strings per language
  Put(out, 1, 4);  // languages
  Put(out, kLanguageEnglishUs, 2);
  out.insert(out.end(), kInterfaceName, kInterfaceName + sizeof kInterfaceName);  // with its NUL
  // Here 16 header bytes, 2 for the language and 23 for the name with its NUL make 41.
  const uint32_t length = static_cast<uint32_t>(out.size());
  for (size_t i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(length >> (8 * i));
  return out;
}

FunctionFsControl::~FunctionFsControl() { Close(); }

void FunctionFsControl::Close() {
  if (m_ep0 >= 0) ::close(m_ep0);
  // Resetting to -1 makes a second Close, such as the destructor's, do nothing.
  m_ep0 = -1;
}

bool FunctionFsControl::Open(const std::string& mountPoint, std::string* error) {
  m_ep0 = ::open((mountPoint + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
  if (m_ep0 < 0) {
    *error = "cannot open " + mountPoint + "/ep0: " + std::strerror(errno);
    return false;
  }
  // Descriptors come before strings: FunctionFS accepts them only in this order and creates the
  // endpoint files after both. When either write fails, ep0 stays open until Close or the
  // destructor.
  if (!WriteBlock(m_ep0, DescriptorBlock())) {
    *error = std::string("FunctionFS refused the descriptors: ") + std::strerror(errno);
    return false;
  }
  if (!WriteBlock(m_ep0, StringBlock())) {
    *error = std::string("FunctionFS refused the strings: ") + std::strerror(errno);
    return false;
  }
  return true;
}

void FunctionFsControl::Serve(const std::atomic<bool>& stop, const std::function<void()>& onReset) {
  while (!stop) {
    // One event at a time: after a SETUP event the next read or write is its data stage.
    usb_functionfs_event event{};
    const ssize_t n = ::read(m_ep0, &event, sizeof event);
    // A signal only interrupts the read; going round the loop checks stop again, so a signal
    // without stop set does not end the service.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // Other events, such as bind or enable, carry no data stage and need no answer.
    if (n != sizeof event || event.type != FUNCTIONFS_SETUP) continue;
    const usb_ctrlrequest& setup = event.u.setup;
    uint8_t byte = 0;
    // Setup fields are little-endian on the wire, hence le16toh. A GET MAX LUN that leaves no room
    // for the byte falls through to the IN stall below, and a reset that announces data falls to
    // the OUT stall.
    if (setup.bRequestType == kClassInterfaceIn && setup.bRequest == kRequestGetMaxLun && le16toh(setup.wLength) >= 1) {
      const uint8_t maxLun = kMaxLun;
      (void)::write(m_ep0, &maxLun, 1);
    } else if (setup.bRequestType == kClassInterfaceOut && setup.bRequest == kRequestReset &&
               le16toh(setup.wLength) == 0) {
      // The callback has to finish before the status stage, since the host may send a new command
      // as soon as the reset is acknowledged.
      onReset();
      (void)::read(m_ep0, &byte, 0);  // the status stage
    } else if ((setup.bRequestType & USB_DIR_IN) != 0) {
      (void)::read(m_ep0, &byte, 1);  // reading against an IN request stalls it
    } else {
      (void)::write(m_ep0, &byte, 1);  // writing against an OUT request stalls it
    }
  }
}

}  // namespace cobaltix::usbdrive
