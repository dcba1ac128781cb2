#pragma once
// A test that cannot run here (a missing tool, privilege or kernel feature) skips with its
// reason on a developer's machine. Under CI (CI=true) the machine is set up to run every
// test, so the same condition fails instead: a green CI run then means that every test ran.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace cobaltix::test {

inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace cobaltix::test

// Use as GTEST_SKIP(): COBALTIX_SKIP_OUTSIDE_CI("no loop device: " << reason);
#define COBALTIX_SKIP_OUTSIDE_CI(message)                                      \
  do {                                                                         \
    if (::cobaltix::test::UnderCi()) {                                         \
      GTEST_FAIL() << "cannot run, and under CI every test must: " << message; \
    }                                                                          \
    GTEST_SKIP() << message;                                                   \
  } while (false)
