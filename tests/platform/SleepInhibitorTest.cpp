// The sleep inhibitor against a real D-Bus: a private system bus with a fake logind
// (python3-dbusmock), a bus on which logind does not answer, and no bus at all.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/CSdBusApi.h"
#include "platform/linux/LinuxSleepInhibitor.h"
#include "platform/sim/SimSleepInhibitor.h"
#include "tests/support/CiSkip.h"
#include "tests/support/FakeLogind.h"
#include "tests/support/SystemBusAddress.h"

namespace cobaltix {
namespace {

using test::FakeLogind;

// What logind must be asked for, written out here rather than taken from the product's own
// constants, so that a change of the lock's kind or mode shows.
constexpr char kExpectedWhat[] = "sleep:shutdown:idle:handle-lid-switch:handle-suspend-key:handle-hibernate-key";
constexpr char kExpectedWho[] = "Cobaltix";
constexpr char kExpectedWhy[] = "Firmware update in progress";
constexpr char kExpectedMode[] = "block";

// The string fields of a ListInhibitors reply as dbus-send prints them, in order.
std::vector<std::string> StringFields(const std::string& reply) {
  static const std::string kMarker = "string \"";
  std::vector<std::string> fields;
  for (size_t at = reply.find(kMarker); at != std::string::npos; at = reply.find(kMarker, at)) {
    at += kMarker.size();
    const size_t end = reply.find("\"\n", at);
    if (end == std::string::npos) break;
    fields.push_back(reply.substr(at, end - at));
    at = end;
  }
  return fields;
}

// Points the process's system bus at addresses of the test and restores it after.
class SleepInhibitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FakeLogind::Available())
      COBALTIX_SKIP_OUTSIDE_CI("dbus-daemon, dbus-send or python3-dbusmock is not installed");
    if (!CSdBusApi::Instance().IsLoaded()) COBALTIX_SKIP_OUTSIDE_CI("libsystemd.so.0 is not installed");
  }
  static void UseBus(const std::string& address) { test::SystemBusAddress::Use(address); }

  test::SystemBusAddress m_bus;
};

TEST_F(SleepInhibitorTest, HeldWhileTheLockLivesAndReleasedWhenItEnds) {
  FakeLogind logind;
  ASSERT_TRUE(logind.Ready());
  UseBus(logind.Address());
  LinuxSleepInhibitor inhibitor;
  std::string why = "stale";
  std::unique_ptr<ISleepInhibitor::Lock> lock = inhibitor.Inhibit(why);
  ASSERT_NE(lock, nullptr) << why;
  EXPECT_EQ(why, "");

  // The one inhibitor held is ours, with exactly these what, who, why and mode.
  const std::string list = logind.Inhibitors();
  EXPECT_EQ(StringFields(list), (std::vector<std::string>{kExpectedWhat, kExpectedWho, kExpectedWhy, kExpectedMode}))
      << list;
  lock.reset();
  EXPECT_TRUE(logind.WaitForInhibitors(kExpectedWho, false)) << logind.Inhibitors();
}

TEST_F(SleepInhibitorTest, EveryLockIsItsOwn) {
  FakeLogind logind;
  ASSERT_TRUE(logind.Ready());
  UseBus(logind.Address());
  LinuxSleepInhibitor inhibitor;
  std::string why;
  auto first = inhibitor.Inhibit(why);
  auto second = inhibitor.Inhibit(why);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(StringFields(logind.Inhibitors()).size(), 8u) << logind.Inhibitors();
  first.reset();
  // The first goes, the second still holds: its descriptor is a different one.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (StringFields(logind.Inhibitors()).size() > 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(StringFields(logind.Inhibitors()).size(), 4u) << logind.Inhibitors();
  second.reset();
  EXPECT_TRUE(logind.WaitForInhibitors(kExpectedWho, false));
}

// Where logind is missing the update goes on: no lock, a reason, and no long wait.
TEST_F(SleepInhibitorTest, NoLogindOrNoBusGivesNoLockAndSaysWhy) {
  FakeLogind busOnly(false);
  ASSERT_TRUE(busOnly.Ready());
  struct Case {
    const char* name;
    std::string address;
    const char* reason;
  };
  const Case cases[] = {
      {"no logind on the bus", busOnly.Address(), "org.freedesktop.DBus.Error.ServiceUnknown"},
      {"no bus", "unix:path=/nonexistent/cobaltix-test-bus", "no system bus"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseBus(c.address);
    LinuxSleepInhibitor inhibitor;
    std::string why;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(inhibitor.Inhibit(why), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(why.rfind(kTextSleepNotBlocked, 0), 0u) << why;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

TEST(SleepInhibitor, WithoutLibsystemdNothingIsHeldAndTheReasonIsGiven) {
  CSdBusApi missing;
  EXPECT_EQ(missing.Load("libcobaltix-no-such-library.so.0"), status::kLibraryMissing);
  LinuxSleepInhibitor inhibitor(missing);
  std::string why;
  EXPECT_EQ(inhibitor.Inhibit(why), nullptr);
  EXPECT_EQ(why.rfind(kTextSleepNotBlocked, 0), 0u) << why;
  EXPECT_NE(why.find("libcobaltix-no-such-library.so.0 cannot be loaded: "), std::string::npos) << why;
}

TEST(SleepInhibitor, SimulatedInhibitorCountsWhatIsHeld) {
  SimSleepInhibitor inhibitor;
  std::string why;
  auto lock = inhibitor.Inhibit(why);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(inhibitor.HeldCount(), 1);
  lock.reset();
  EXPECT_EQ(inhibitor.HeldCount(), 0);
}

}  // namespace
}  // namespace cobaltix
