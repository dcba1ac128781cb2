// Mains or battery from fake power_supply trees.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/LinuxPower.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

struct Supply {
  // Both an absent scope and "System" count as powering the machine; "Device" takes a supply out
  // of the decision.
  std::string name, type, online, scope;  // empty: attribute absent
};

TEST(LinuxPower, AcLineStatusFromPowerSupplies) {
  struct Case {
    const char* name;
    std::vector<Supply> supplies;
    int expected;
  };
  // Offline takes both a battery and a mains supply, with no counted mains online: AC at 0 plus
  // BAT0 gives kAcOffline, but AC at 0 alone, or BAT0 alone, gives kAcUnknown. One online mains
  // supply is enough for kAcOnline, and an online value of "yes" does not count as online.
  const Case cases[] = {
      {"desktop without supplies", {}, kAcUnknown},
      {"laptop on mains", {{"AC", "Mains", "1", ""}, {"BAT0", "Battery", "", ""}}, kAcOnline},
      {"laptop on battery", {{"AC", "Mains", "0", ""}, {"BAT0", "Battery", "", "System"}}, kAcOffline},
      {"mains offline but no battery", {{"AC", "Mains", "0", ""}}, kAcUnknown},
      {"battery without any mains supply", {{"BAT0", "Battery", "", ""}}, kAcUnknown},
      {"one of two mains supplies online",
       {{"ADP0", "Mains", "0", ""}, {"ADP1", "Mains", "1", ""}, {"BAT0", "Battery", "", ""}},
       kAcOnline},
      {"a mouse's battery does not count",
       {{"AC", "Mains", "0", ""}, {"hid-mouse-battery", "Battery", "", "Device"}},
       kAcUnknown},
      {"a device-scope mains supply does not count",
       {{"dock", "Mains", "1", "Device"}, {"AC", "Mains", "0", ""}, {"BAT0", "Battery", "", ""}},
       kAcOffline},
      {"a USB supply is not mains",
       {{"ucsi", "USB", "1", ""}, {"AC", "Mains", "0", ""}, {"BAT0", "Battery", "", ""}},
       kAcOffline},
      {"garbage in online", {{"AC", "Mains", "yes", ""}, {"BAT0", "Battery", "", ""}}, kAcOffline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case, so supplies of one case cannot leak into the next.
    test::TempDir root;
    // The case without supplies writes nothing, so the folder is made here to test an empty one,
    // not a missing one.
    std::filesystem::create_directories(root.Path());
    for (const Supply& s : c.supplies) {
      // The trailing newline matches how sysfs attributes read.
      if (!s.type.empty()) root.Write(s.name + "/type", s.type + "\n");
      if (!s.online.empty()) root.Write(s.name + "/online", s.online + "\n");
      if (!s.scope.empty()) root.Write(s.name + "/scope", s.scope + "\n");
    }
    EXPECT_EQ(LinuxPower(root.Path().string()).AcLineStatus(), c.expected);
  }
  // A missing folder gives the same answer as an empty one.
  EXPECT_EQ(LinuxPower("/nonexistent/power_supply").AcLineStatus(), kAcUnknown);
}

}  // namespace
}  // namespace cobaltix
