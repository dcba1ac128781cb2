/*
 * Feeds version files from a loopback HTTP server to CServerVersion and compares its result fields
 * with a table. Each case supplies a settings body and a reply; the fixture puts the server's
 * address into the settings, and Check picks an address, fetches the file through the temporary
 * folder and compares its numbers with the own version, set to 1.20. The recorded requests show
 * which path was asked for, and the folder must be empty afterwards. Separate tests cover the
 * request headers, a refused connection, a cancel from a second thread, the file
 * DownloadVersionFile leaves behind and the parsing of the own version.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <thread>

#include "BuildInfo.h"
#include "common/CSettingsFile.h"
#include "server/CServerVersion.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempDir.h"

namespace cobaltix {
namespace {

using test::LoopbackHttpServer;
using Reply = LoopbackHttpServer::Reply;

// The leading comment line makes each case also require that the reader skips it and finds the
// [FWU] section.
std::string VersionFile(const std::string& keys) { return "; version of the tool\n[FWU]\n" + keys; }

// Offers 1.21 against the own 1.20, so cases that vary the settings or the transport can tell an
// accepted file from a refused one by the newer flag.
const std::string kValid121 =
    VersionFile("Major=1\nMinor=21\nURL=http://example.com/new\nSetupURL=http://example.com/Setup.run\n");

struct CheckCase {
  const char* name;
  std::string settings;  // body of the [Cobaltix] section; "@" stands for the server's address
  Reply reply;           // served at /v.ini and /v6.ini
  bool newer;
  // -1 when the file was read but has no such key, 0 when no file was accepted. Reading stops at
  // the first unusable number: without Major the result is -1 and 0, although the file says
  // Minor=50.
  int latestMajor;
  int latestMinor;
  // Stays "" when the file is refused or either address is unusable, but is filled for a valid
  // file that is not newer, as in same_version.
  const char* setupUrl;
  const char* requested;  // path the check asked for; nullptr: no request at all
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// Settings("URL0", "9") gives "Language=9\nURL0=@/v.ini\n"; without a language the first line is
// left out.
std::string Settings(const std::string& urlKey, const std::string& language = "") {
  return (language.empty() ? "" : "Language=" + language + "\n") + urlKey + "=@/v.ini\n";
}

// Declares a length that need not match the body. With size() - 5 the final ".run\n" falls
// outside, which turns Setup.run into Setup; with size() + 50 the connection closes 50 bytes early
// and the file is refused.
Reply LengthCut(const std::string& body, size_t length) {
  return Reply::WithHeaders({"Content-Length: " + std::to_string(length), "Connection: close"}, body);
}

class VersionCheck : public testing::TestWithParam<CheckCase> {
 protected:
  void SetUp() override {
    // A proxy from the environment would keep requests away from the loopback server and out of
    // its record.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    std::filesystem::create_directory(tmp);
    HTTP_TIMING timing;
    timing.connectTimeoutMs = 2000;
    timing.receiveTimeoutMs = 1000;
    timing.failureWaitRounds = 5;
    version.SetTiming(timing);
    version.SetTemporaryFolder(tmp);
    // Fixes the own version, so the table does not depend on the version of the build that runs
    // the tests.
    version.SetOwnFileVersion("1.20.9116");
  }

  // The server's address is known only at run time, so the table holds "@" in its place. Each
  // search starts again at the front, so the loop ends only because the inserted address has no
  // "@" itself.
  std::string WriteSettings(std::string body) {
    for (size_t at; (at = body.find('@')) != std::string::npos;) body.replace(at, 1, server.Url(""));
    return dir.Write("cobaltix.ini", "[Cobaltix]\n" + body);
  }

  bool TempFolderEmpty() const { return std::filesystem::is_empty(tmp); }

  LoopbackHttpServer server;
  test::TempDir dir;
  // Kept apart from dir, where cobaltix.ini is written, because that file would make
  // TempFolderEmpty fail.
  std::string tmp = dir / "tmp";
  CServerVersion version;
};

TEST_P(VersionCheck, ComparesTheServerFileWithTheOwnVersion) {
  const CheckCase& c = GetParam();
  // Both paths give the same reply, so the result fields cannot show which key was used; the
  // recorded target does.
  server.Serve("/v.ini", c.reply);
  server.Serve("/v6.ini", c.reply);
  CSettingsFile settings(WriteSettings(c.settings));
  version.Check(settings);

  EXPECT_EQ(version.m_bNewer, c.newer);
  // The own version is expected in all cases, even those where no request is made.
  EXPECT_EQ(version.m_nCurrentMajor, 1);
  EXPECT_EQ(version.m_nCurrentMinor, 20);
  EXPECT_EQ(version.m_nLatestMajor, c.latestMajor);
  EXPECT_EQ(version.m_nLatestMinor, c.latestMinor);
  EXPECT_EQ(version.m_szSetupUrl, c.setupUrl);
  std::vector<LoopbackHttpServer::Request> requests = server.Requests();
  if (c.requested == nullptr) {
    EXPECT_TRUE(requests.empty());
  } else {
    // Exactly one request also means that a failed check is not repeated. The ASSERT guards the
    // access to requests[0].
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, c.requested);
  }
  // The temporary version file never outlives the check.
  EXPECT_TRUE(TempFolderEmpty());
}

// The minor numbers count only when the major ones are equal: 2.0 is newer than 1.20, while 1.5 is
// older because 5 < 20 as whole numbers. Language 6 without URL6 makes no request instead of
// falling back to URL0, whereas the out-of-range language 9 does use URL0. A bad address in either
// URL or SetupURL withdraws the offer and leaves the setup address empty, but the version numbers
// already read stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionCheck,
    testing::Values(
        CheckCase{"newer_minor", Settings("URL0"), Reply::Ok(kValid121), true, 1, 21, "http://example.com/Setup.run",
                  "/v.ini"},
        CheckCase{"newer_major", Settings("URL0"),
                  Reply::Ok(VersionFile("Major=2\nMinor=0\nURL=http://e/i\nSetupURL=http://e/s\n")), true, 2, 0,
                  "http://e/s", "/v.ini"},
        CheckCase{"same_version", Settings("URL0"),
                  Reply::Ok(VersionFile("Major=1\nMinor=20\nURL=http://e/i\nSetupURL=http://e/s\n")), false, 1, 20,
                  "http://e/s", "/v.ini"},
        CheckCase{"older_minor", Settings("URL0"),
                  Reply::Ok(VersionFile("Major=1\nMinor=5\nURL=http://e/i\nSetupURL=http://e/s\n")), false, 1, 5,
                  "http://e/s", "/v.ini"},
        CheckCase{"no_major", Settings("URL0"),
                  Reply::Ok(VersionFile("Minor=50\nURL=http://e/i\nSetupURL=http://e/s\n")), false, -1, 0, "",
                  "/v.ini"},
        CheckCase{"major_zero", Settings("URL0"),
                  Reply::Ok(VersionFile("Major=0\nMinor=50\nURL=http://e/i\nSetupURL=http://e/s\n")), false, 0, 0, "",
                  "/v.ini"},
        CheckCase{"no_minor", Settings("URL0"),
                  Reply::Ok(VersionFile("Major=3\nURL=http://e/i\nSetupURL=http://e/s\n")), false, 3, -1, "", "/v.ini"},
        CheckCase{"empty_setup_url", Settings("URL0"),
                  Reply::Ok(VersionFile("Major=3\nMinor=0\nURL=http://e/i\nSetupURL=\n")), false, 3, 0, "", "/v.ini"},
        CheckCase{"language_6_reads_url6", "Language=6\nURL0=@/v.ini\nURL6=@/v6.ini\n", Reply::Ok(kValid121), true, 1,
                  21, "http://example.com/Setup.run", "/v6.ini"},
        CheckCase{"language_6_without_url6", "Language=6\nURL0=@/v.ini\n", Reply::Ok(kValid121), false, 0, 0, "",
                  nullptr},
        CheckCase{"language_out_of_range_reads_url0", Settings("URL0", "9"), Reply::Ok(kValid121), true, 1, 21,
                  "http://example.com/Setup.run", "/v.ini"},
        CheckCase{"no_settings_at_all", "", Reply::Ok(kValid121), false, 0, 0, "", nullptr},
        CheckCase{"no_content_length", Settings("URL0"), Reply::WithHeaders({"Connection: close"}, kValid121), false, 0,
                  0, "", "/v.ini"},
        // The server controls the length: a declared 100 MB is refused before anything is read.
        CheckCase{"huge_declared_length", Settings("URL0"), LengthCut(kValid121, 100000000), false, 0, 0, "", "/v.ini"},
        // Only Content-Length bytes count: the setup address ends where the length does.
        CheckCase{"longer_than_length", Settings("URL0"), LengthCut(kValid121, kValid121.size() - 5), true, 1, 21,
                  "http://example.com/Setup", "/v.ini"},
        CheckCase{"body_shorter_than_length", Settings("URL0"), LengthCut(kValid121, kValid121.size() + 50), false, 0,
                  0, "", "/v.ini"},
        CheckCase{"error_page", Settings("URL0"), Reply::Ok("<html>not found</html>", 404, "Not Found"), false, 0, 0,
                  "", "/v.ini"},
        // Only a real answer counts: an error page that reads as a version file offers nothing.
        CheckCase{"not_found_with_version_body", Settings("URL0"), Reply::Ok(kValid121, 404, "Not Found"), false, 0, 0,
                  "", "/v.ini"},
        CheckCase{"server_error_with_version_body", Settings("URL0"), Reply::Ok(kValid121, 500, "Oops"), false, 0, 0,
                  "", "/v.ini"},
        CheckCase{"redirect_with_version_body", Settings("URL0"), Reply::Ok(kValid121, 302, "Found"), false, 0, 0, "",
                  "/v.ini"},
        CheckCase{"created_is_an_answer", Settings("URL0"), Reply::Ok(kValid121, 201, "Created"), true, 1, 21,
                  "http://example.com/Setup.run", "/v.ini"},
        // Addresses the browser or the download would be handed must be web addresses.
        CheckCase{"file_setup_url", Settings("URL0"),
                  Reply::Ok(VersionFile("Major=2\nMinor=0\nURL=http://e/i\nSetupURL=file:///etc/passwd\n")), false, 2,
                  0, "", "/v.ini"},
        CheckCase{"javascript_info_url", Settings("URL0"),
                  Reply::Ok(VersionFile("Major=2\nMinor=0\nURL=javascript:alert(1)\nSetupURL=http://e/s\n")), false, 2,
                  0, "", "/v.ini"},
        CheckCase{"https_addresses", Settings("URL0"),
                  Reply::Ok(VersionFile("Major=2\nMinor=0\nURL=https://e/i\nSetupURL=https://e/s\n")), true, 2, 0,
                  "https://e/s", "/v.ini"}),
    [](const testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

// The two cache headers ask caches on the way for a fresh copy; an old version file could hide a
// new release.
TEST_F(VersionCheck, RequestCarriesTheToolAgentAndCacheBypass) {
  server.Serve("/v.ini", Reply::Ok(kValid121));
  CSettingsFile settings(WriteSettings(Settings("URL0")));
  version.Check(settings);
  std::vector<LoopbackHttpServer::Request> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("User-Agent"), "Valdren Tool-Client");
  EXPECT_EQ(requests[0].Header("Cache-Control"), "no-cache");
  EXPECT_EQ(requests[0].Header("Pragma"), "no-cache");
}

TEST_F(VersionCheck, UnreachableServerIsSilentAndLeavesNothing) {
  // Nothing accepts connections on this port, so the check fails while connecting. The full
  // address is written directly, with no "@" to replace.
  std::string url = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::RefusingPort()) + "/v.ini";
  CSettingsFile settings(dir.Write("cobaltix.ini", "[Cobaltix]\nURL0=" + url + "\n"));
  version.Check(settings);
  EXPECT_FALSE(version.m_bNewer);
  // rfind with position 0 matches only at the start, so the detail has to begin with the address
  // that failed.
  EXPECT_EQ(version.Detail().rfind(url + ": ", 0), 0u) << version.Detail();
  EXPECT_NE(version.Detail().find("Connection refused"), std::string::npos) << version.Detail();
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(VersionCheck, CancelEndsACheckTheServerNeverAnswers) {
  Reply silent = Reply::Ok(kValid121);
  silent.stallBeforeReply = true;
  server.Serve("/v.ini", silent);
  // Replaces the 1000 ms receive timeout from SetUp, which could otherwise end the check before
  // the cancel did.
  HTTP_TIMING endless;
  endless.receiveTimeoutMs = 600000;  // only the cancel can end it
  version.SetTiming(endless);
  DOWNLOAD_CONTEXT context;
  // Check blocks this thread, so the cancel has to come from another one. It waits for the request
  // first, so that a check already waiting for its reply is interrupted.
  std::thread observer([&] {
    server.WaitForRequests(1);
    context.bCancel = true;
  });
  version.Check(server.Url("/v.ini"), context);
  // The thread uses context and server by reference and must end before they go out of scope.
  observer.join();
  EXPECT_FALSE(version.m_bNewer);
  EXPECT_TRUE(TempFolderEmpty());
}

// Unlike Check, DownloadVersionFile leaves its file in place on success and hands over the path,
// so the caller has to delete it.
TEST_F(VersionCheck, DownloadedFileIsATemporaryFwuFile) {
  server.Serve("/v.ini", Reply::Ok(kValid121));
  std::string file;
  ASSERT_TRUE(version.DownloadVersionFile(server.Url("/v.ini"), file));
  std::filesystem::path path(file);
  EXPECT_EQ(path.parent_path(), std::filesystem::path(tmp));
  EXPECT_EQ(path.filename().string().substr(0, 3), "FWU");
  EXPECT_EQ(path.extension(), ".tmp");
  EXPECT_EQ(test::ReadFile(file), kValid121);
  std::filesystem::remove(file);
}

struct OwnVersionCase {
  const char* text;
  int major;
  int minor;
};

void PrintTo(const OwnVersionCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class OwnVersion : public testing::TestWithParam<OwnVersionCase> {};

TEST_P(OwnVersion, ReadsMajorAndMinor) {
  // Starting at -1 shows that both values are really written, since 0 is an expected result.
  int major = -1, minor = -1;
  CServerVersion::ParseFileVersion(GetParam().text, major, minor);
  EXPECT_EQ(major, GetParam().major);
  EXPECT_EQ(minor, GetParam().minor);
}

// Missing or non-numeric parts count as 0: "7" gives 7.0, and "3.x.1" gives 3.0 without moving on
// to the 1. "2.05" gives minor 5, because the leading zero has no weight.
INSTANTIATE_TEST_SUITE_P(Cases, OwnVersion,
                         testing::Values(OwnVersionCase{"1.20.9116", 1, 20}, OwnVersionCase{"7", 7, 0},
                                         OwnVersionCase{"2.05", 2, 5}, OwnVersionCase{"", 0, 0},
                                         OwnVersionCase{"3.x.1", 3, 0}));

// Uses a fresh object without SetOwnFileVersion, so the numbers have to come from the build and
// match the macros in BuildInfo.h.
TEST(OwnVersionFromBuild, IsTheProjectVersion) {
  CServerVersion version;
  int major = -1, minor = -1;
  version.GetOwnVersion(major, minor);
  EXPECT_EQ(major, COBALTIX_VERSION_MAJOR);
  EXPECT_EQ(minor, COBALTIX_VERSION_MINOR);
}

}  // namespace
}  // namespace cobaltix
