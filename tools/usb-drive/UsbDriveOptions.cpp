/*
 * Turns the argument list into options in one pass over name and value pairs, then checks that the
 * two required ones were given; the first problem ends the parse with its message.
 */
#include "UsbDriveOptions.h"

#include <charconv>

namespace cobaltix::usbdrive {

std::optional<UsbDriveOptions> UsbDriveOptions::Parse(const std::vector<std::string>& args, std::string* error) {
  UsbDriveOptions options;
  auto fail = [&](std::string why) -> std::optional<UsbDriveOptions> {
    *error = std::move(why);
    return std::nullopt;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    // Stays null only for --disk, whose value is a number and is parsed below.
    std::string* target = nullptr;
    if (name == "--simulation")
      target = &options.simulation;
    else if (name == "--backing")
      target = &options.backing;
    else if (name == "--log")
      target = &options.log;
    else if (name == "--udc")
      target = &options.udc;
    else if (name != "--disk")
      return fail("unknown argument " + name);
    if (i + 1 >= args.size() || args[i + 1].empty()) return fail(name + " needs a value");
    const std::string& value = args[++i];
    if (target != nullptr) {
      *target = value;
      continue;
    }
    unsigned n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The whole value must be digits: "12x" converts to 12 but stops before the x, so it is
    // refused.
    if (ec != std::errc() || end != value.data() + value.size()) return fail("--disk needs a number, not " + value);
    options.disk = n;
  }
  if (options.simulation.empty()) return fail("--simulation FILE is needed");
  if (options.backing.empty()) return fail("--backing IMAGE is needed");
  return options;
}

}  // namespace cobaltix::usbdrive
