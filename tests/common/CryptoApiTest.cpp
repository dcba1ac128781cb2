// SHA-256 through libcrypto opened at run time: a table that could not be loaded, or was
// never loaded, fails every digest and says why, and leaves no digest behind.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "common/CCryptoApi.h"

namespace cobaltix {
namespace {

constexpr char kNoSuchLibrary[] = "libcobaltix-no-such-crypto.so.3";
constexpr uint8_t kUntouched = 0x5A;

TEST(CryptoApi, LoadedTableDigests) {
  CCryptoApi api;
  ASSERT_EQ(api.Load(), status::kSuccess) << api.LoadResult();
  std::array<uint8_t, CCryptoApi::kSha256Bytes> digest{};
  const std::array<uint8_t, 3> abc{'a', 'b', 'c'};
  ASSERT_EQ(api.Sha256(abc, digest), status::kSuccess);
  EXPECT_EQ(digest[0], 0xBA);
  EXPECT_EQ(digest[31], 0xAD);
}

struct EmptyTableCase {
  const char* name;
  const char* library;  // null: never loaded
  LibraryStatus code;
  const char* detail;
};

class CryptoApiEmpty : public testing::TestWithParam<EmptyTableCase> {};

TEST_P(CryptoApiEmpty, DigestFailsWithTheReason) {
  CCryptoApi api;
  if (GetParam().library != nullptr) {
    EXPECT_EQ(api.Load(GetParam().library), GetParam().code);
  }
  EXPECT_FALSE(api.IsLoaded());
  std::array<uint8_t, CCryptoApi::kSha256Bytes> digest{};
  digest.fill(kUntouched);
  const LibraryResult result = api.Sha256({}, digest);
  EXPECT_EQ(result, GetParam().code);
  EXPECT_EQ(result.detail().rfind(GetParam().detail, 0), 0u) << result;
  for (const uint8_t byte : digest) EXPECT_EQ(byte, kUntouched);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CryptoApiEmpty,
    testing::Values(EmptyTableCase{"missing", kNoSuchLibrary, status::kLibraryMissing,
                                   "SHA-256: libcobaltix-no-such-crypto.so.3 cannot be loaded: "},
                    // libm is there but has no digest: the table stays empty all the same.
                    EmptyTableCase{"wrong_library", "libm.so.6", status::kFunctionMissing,
                                   "SHA-256: libm.so.6 has no function EVP_Digest: "},
                    EmptyTableCase{"never_loaded", nullptr, status::kLibraryMissing, "SHA-256: not loaded"}),
    [](const testing::TestParamInfo<EmptyTableCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cobaltix
