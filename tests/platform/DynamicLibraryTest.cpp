// Run-time binding of system libraries, against real ones: libm for calls through the
// resolved table, libbz2 (on every Debian system, never linked into this test) to see the
// handle really go away, since libc and libm stay loaded for the whole process anyway.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/CDynamicLibrary.h"

namespace cobaltix {
namespace {

constexpr char kMath[] = "libm.so.6";
constexpr char kBzip2[] = "libbz2.so.1";
constexpr char kMissingName[] = "cobaltix_no_such_function";
constexpr char kNoSuchLibrary[] = "libcobaltix-no-such-library.so.0";

// A value no resolved or emptied slot ever holds, to show every slot was written.
void* const kUntouched = reinterpret_cast<void*>(0x1);

// Whether the process still holds `library` (RTLD_NOLOAD opens nothing new).
bool IsResident(const char* library) {
  void* handle = dlopen(library, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// A table of slots, one per name, preset to kUntouched.
struct Table {
  explicit Table(const std::vector<std::string>& names) : names(names), slots(names.size(), kUntouched) {
    for (size_t i = 0; i < names.size(); ++i) symbols.push_back({this->names[i].c_str(), &slots[i]});
  }
  std::vector<std::string> names;
  std::vector<void*> slots;
  std::vector<CDynamicLibrary::Symbol> symbols;
};

TEST(DynamicLibrary, AllPresentFillsEveryEntryWithTheLibrarysFunction) {
  double (*cosine)(double) = nullptr;
  double (*squareRoot)(double) = nullptr;
  const CDynamicLibrary::Symbol symbols[] = {
      {"cos", reinterpret_cast<void**>(&cosine)},
      {"sqrt", reinterpret_cast<void**>(&squareRoot)},
  };
  CDynamicLibrary library;
  const LibraryResult loaded = library.Load(kMath, symbols);
  ASSERT_EQ(loaded, status::kSuccess) << loaded;
  EXPECT_EQ(loaded.detail(), "");
  EXPECT_TRUE(library.IsLoaded());
  ASSERT_NE(cosine, nullptr);
  ASSERT_NE(squareRoot, nullptr);
  EXPECT_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(squareRoot(16.0), 4.0);
}

// Missing first, in the middle and last: entries already resolved must be emptied as well.
class DynamicLibraryMissing : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(DynamicLibraryMissing, OneMissingEmptiesEverySlotAndReleasesTheLibrary) {
  ASSERT_FALSE(IsResident(kBzip2)) << "the test needs a library nothing else loaded";
  Table table(GetParam());
  CDynamicLibrary library;
  const LibraryResult loaded = library.Load(kBzip2, table.symbols);
  EXPECT_EQ(loaded, status::kFunctionMissing);
  // Which library, which function, and the loader's own words.
  EXPECT_EQ(loaded.detail().rfind(std::string(kBzip2) + " has no function " + kMissingName + ": ", 0), 0u) << loaded;
  EXPECT_NE(loaded.detail().find(std::string("undefined symbol: ") + kMissingName), std::string::npos) << loaded;
  EXPECT_FALSE(library.IsLoaded());
  for (size_t i = 0; i < table.slots.size(); ++i) EXPECT_EQ(table.slots[i], nullptr) << table.names[i];
  EXPECT_FALSE(IsResident(kBzip2));
}

INSTANTIATE_TEST_SUITE_P(
    Positions, DynamicLibraryMissing,
    ::testing::Values(std::vector<std::string>{kMissingName, "BZ2_bzlibVersion", "BZ2_bzCompressInit"},
                      std::vector<std::string>{"BZ2_bzlibVersion", kMissingName, "BZ2_bzCompressInit"},
                      std::vector<std::string>{"BZ2_bzlibVersion", "BZ2_bzCompressInit", kMissingName}));

TEST(DynamicLibrary, MissingLibraryLoadsNothingAndEmptiesTheSlots) {
  Table table({"cos"});
  CDynamicLibrary library;
  const LibraryResult loaded = library.Load(kNoSuchLibrary, table.symbols);
  EXPECT_EQ(loaded, status::kLibraryMissing);
  EXPECT_EQ(loaded.detail().rfind(std::string(kNoSuchLibrary) + " cannot be loaded: ", 0), 0u) << loaded;
  EXPECT_NE(loaded.detail().find("cannot open shared object file"), std::string::npos) << loaded;
  EXPECT_FALSE(library.IsLoaded());
  EXPECT_EQ(table.slots[0], nullptr);
}

TEST(DynamicLibrary, HandleFollowsMovesAndIsClosedOnceByItsLastOwner) {
  ASSERT_FALSE(IsResident(kBzip2));
  Table table({"BZ2_bzlibVersion"});
  {
    CDynamicLibrary first;
    ASSERT_EQ(first.Load(kBzip2, table.symbols), status::kSuccess);
    ASSERT_NE(table.slots[0], nullptr);
    EXPECT_STRNE(reinterpret_cast<const char* (*)()>(table.slots[0])(), "");

    CDynamicLibrary second(std::move(first));
    EXPECT_FALSE(first.IsLoaded());
    EXPECT_TRUE(second.IsLoaded());
    CDynamicLibrary third;
    third = std::move(second);
    EXPECT_FALSE(second.IsLoaded());
    EXPECT_TRUE(third.IsLoaded());
    EXPECT_TRUE(IsResident(kBzip2));
  }
  EXPECT_FALSE(IsResident(kBzip2));
}

TEST(DynamicLibrary, LoadingAgainReleasesTheLibraryHeldBefore) {
  ASSERT_FALSE(IsResident(kBzip2));
  Table bzip2({"BZ2_bzlibVersion"});
  Table math({"cos"});
  CDynamicLibrary library;
  ASSERT_EQ(library.Load(kBzip2, bzip2.symbols), status::kSuccess);
  ASSERT_EQ(library.Load(kMath, math.symbols), status::kSuccess);
  EXPECT_FALSE(IsResident(kBzip2));
  EXPECT_NE(math.slots[0], nullptr);
}

}  // namespace
}  // namespace cobaltix
