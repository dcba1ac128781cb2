// The libcurl table opened at run time: a library that is missing or is not libcurl leaves
// the table empty with a reason a person can act on, and every wrapper then refuses instead
// of calling through an empty entry.
#include <gtest/gtest.h>

#include <string>

#include "server/CCurlApi.h"

namespace cobaltix {
namespace {

TEST(CurlApi, MissingLibraryFailsWithTheLoadersReason) {
  CCurlApi api;
  const HttpResult result = api.Load("libcobaltix-no-such-library.so.4");
  EXPECT_EQ(result, status::kConnectFailed);
  EXPECT_NE(result.detail().find("libcobaltix-no-such-library.so.4: cannot open shared object file"), std::string::npos)
      << result.detail();
  EXPECT_FALSE(api.IsLoaded());
  EXPECT_EQ(api.LoadResult().detail(), result.detail());
}

TEST(CurlApi, LibraryWithoutCurlsFunctionsLeavesTheTableEmpty) {
  CCurlApi api;
  const HttpResult result = api.Load("libc.so.6");
  EXPECT_EQ(result, status::kConnectFailed);
  EXPECT_NE(result.detail().find("libc.so.6 has no function curl_global_init"), std::string::npos) << result.detail();
  EXPECT_FALSE(api.IsLoaded());
  // Every wrapper answers on its own.
  EXPECT_EQ(api.EasyInit(), nullptr);
  EXPECT_EQ(api.EasyPerform(nullptr), CURLE_FAILED_INIT);
  EXPECT_EQ(api.SlistAppend(nullptr, "X: y"), nullptr);
  long value = 0;
  EXPECT_EQ(api.GetInfo(nullptr, CURLINFO_OS_ERRNO, &value), CURLE_FAILED_INIT);
}

TEST(CurlApi, SystemLibcurlLoadsAndStartsASession) {
  CCurlApi api;
  const HttpResult result = api.Load();
  ASSERT_TRUE(result.Succeeded()) << result;
  CURL* curl = api.EasyInit();
  ASSERT_NE(curl, nullptr);
  EXPECT_EQ(api.SetOpt(curl, CURLOPT_NOSIGNAL, 1L), CURLE_OK);
  EXPECT_EQ(api.SetOpt(curl, CURLOPT_USERAGENT, "cobaltix-test"), CURLE_OK);
  api.EasyCleanup(curl);
  api.Unload();
  EXPECT_FALSE(api.IsLoaded());
}

}  // namespace
}  // namespace cobaltix
