// The sleep inhibitor against a real D-Bus: a private system bus with a fake logind
// (python3-dbusmock), a bus on which logind does not answer, and no bus at all.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/linux/CSdBusApi.h"
#include "platform/linux/LinuxSleepInhibitor.h"
#include "platform/sim/SimSleepInhibitor.h"
#include "tests/support/CiSkip.h"
#include "tests/support/FakeLogind.h"
#include "tests/support/SystemBusAddress.h"

namespace cobaltix {
namespace {

using test::FakeLogind;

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

  const std::string list = logind.Inhibitors();
  for (const char* field : {kInhibitWhat, kInhibitWho, kInhibitWhy, kInhibitMode}) {
    EXPECT_NE(list.find(std::string("\"") + field + "\""), std::string::npos) << field << " in\n" << list;
  }
  lock.reset();
  EXPECT_TRUE(logind.WaitForInhibitors(kInhibitWho, false)) << logind.Inhibitors();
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
  first.reset();
  // The second still holds: its descriptor is a different one.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_NE(logind.Inhibitors().find(kInhibitWho), std::string::npos);
  second.reset();
  EXPECT_TRUE(logind.WaitForInhibitors(kInhibitWho, false));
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
