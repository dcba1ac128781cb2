// The lock the service and `cobaltix-cli --direct` share: one holder at a time, the second
// told busy at once, and free again when the holder lets go.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "service/RunLock.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

TEST(RunLock, OneHolderAtATime) {
  test::TempDir dir;
  const std::string path = (dir.Path() / "run" / "drive-steps.lock").string();
  RunLock first(path);
  RunLock second(path);
  ASSERT_TRUE(first.Take().Succeeded());
  const StepResult refused = second.Take();
  EXPECT_EQ(refused.code(), StepStatus::kBusy) << refused.detail();
  first.Release();
  EXPECT_TRUE(second.Take().Succeeded());
  // The holder may take it again without refusing itself.
  EXPECT_TRUE(second.Take().Succeeded());
}

TEST(RunLock, NoPathNeverRefuses) {
  RunLock first("");
  RunLock second("");
  EXPECT_TRUE(first.Take().Succeeded());
  EXPECT_TRUE(second.Take().Succeeded());
}

// The command line with --direct takes the very lock file the service holds during its steps.
TEST(RunLock, DirectCommandLineIsBusyWhileTheServiceHoldsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "--direct needs root";
  RunLock service(kRunLockPath);
  const StepResult held = service.Take();
  if (held.code() == StepStatus::kBusy) GTEST_SKIP() << "another Cobaltix program holds the drives now";
  ASSERT_TRUE(held.Succeeded()) << held.detail();
  const test::ProgramResult r = test::RunProgram(COBALTIX_CLI_PATH, {"--direct", "scan", "--json"}, {});
  EXPECT_EQ(r.exitStatus, 19) << r.out << r.err;
  EXPECT_NE(r.err.find("another Cobaltix program is using the drives now"), std::string::npos) << r.err;
  service.Release();
}

}  // namespace
}  // namespace cobaltix
