/*
 * Runs CSetupDownload against a loopback HTTP server and checks what reaches the disk, the
 * completion callback and the installer start. A download test serves a reply, creates the object
 * through NewDownload, lets it end or cancels it, and then looks at the temporary folder, which
 * must be empty after a failure, a cancel or a refused signature. The signature tests go one step
 * further and call VerifyAndStart with settings written for the test and a recording starter,
 * whose record shows what was started. File names and percentages are checked through static
 * functions, without a server.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <thread>

#include "common/CSettingsFile.h"
#include "common/StatusCodes.h"
#include "platform/ProcessInstallerStarter.h"
#include "server/CSetupDownload.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/RecordingProcessStarter.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

namespace cobaltix {
namespace {

using test::LoopbackHttpServer;
using test::TestPki;
using Reply = LoopbackHttpServer::Reply;
using Check = CSignatureCheck::Result;

// Goes both into the test certificates and into the "Publisher" setting; the two have to match for
// a signer to be accepted.
constexpr const char* kPublisher = "Valdren Storage Code Signing";
const std::string kInstaller = "#!/bin/sh\necho 'installing Cobaltix'\n";

// The short limits keep failing downloads quick, while the 1000 ms receive timeout stays far above
// the 10 ms piece delay used by CancelHalfWayRemovesEverything.
HTTP_TIMING FastTiming() {
  HTTP_TIMING timing;
  timing.connectTimeoutMs = 2000;
  timing.receiveTimeoutMs = 1000;
  timing.failureWaitRounds = 5;
  return timing;
}

// Runs one download to its end and returns the code the completion callback carried.
HttpStatus RunToEnd(CSetupDownload& download) {
  // The callback refers to this promise on the stack, so the function must not return before the
  // download has ended. After a timeout it therefore cancels, records a failure and still waits;
  // code.get() then returns the status of the cancelled run.
  std::promise<HttpStatus> done;
  std::future<HttpStatus> code = done.get_future();
  download.Start([&](HttpStatus c) { done.set_value(c); });
  if (code.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    download.Cancel();
    ADD_FAILURE() << "download did not end";
  }
  download.Wait();
  return code.get();
}

class SetupDownloadBase : public testing::Test {
 protected:
  void SetUp() override {
    // A proxy set in the environment could take the requests meant for the loopback server, so
    // these variables go before any download starts.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
    std::filesystem::create_directory(tmp);
  }
  std::unique_ptr<CSetupDownload> NewDownload(const std::string& path) {
    auto download = std::make_unique<CSetupDownload>(server.Url(path));
    download->SetTiming(FastTiming());
    download->SetTemporaryFolder(tmp);
    return download;
  }
  // is_empty throws when the folder is missing, so clean-up has to remove the download's own
  // subfolder but leave tmp itself in place.
  bool TempFolderEmpty() const { return std::filesystem::is_empty(tmp); }

  LoopbackHttpServer server;
  test::TempDir dir;
  // Initialised from dir, so it must be declared after it. The settings and CA files are written
  // to dir itself and so do not disturb TempFolderEmpty.
  std::string tmp = dir / "tmp";
  test::RecordingProcessStarter starter;
  ProcessInstallerStarter installer{starter};
};

// ---- Signature check and start -------------------------------------------------------

struct Pki {
  // The roots come before the leaves because members are initialised in declaration order and each
  // leaf is signed by one of them.
  TestPki::Identity root = TestPki::MakeRoot("Valdren Test Root");
  TestPki::Identity otherRoot = TestPki::MakeRoot("Somebody Else's Root");
  TestPki::Identity good = TestPki::MakeLeaf(root, {kPublisher});
  // This leaf and those below differ from good in a single respect each, so a refusal points to
  // that one property.
  TestPki::Identity wrongName = TestPki::MakeLeaf(root, {"Someone Else"});
  TestPki::Identity noCodeSigning = TestPki::MakeLeaf(root, {kPublisher, /*codeSigning=*/false});
  TestPki::Identity expired = TestPki::MakeLeaf(root, {kPublisher, true, /*expired=*/true});
  TestPki::Identity untrusted = TestPki::MakeLeaf(otherRoot, {kPublisher});
};

// Built on first use and then shared, so the signer and the root written to ca.pem belong to the
// same set. It is never deleted, which keeps the returned references valid until the process ends.
const Pki& ThePki() {
  static const Pki* pki = new Pki;
  return *pki;
}

enum class Signer { kGood, kWrongName, kNoCodeSigning, kExpired, kUntrusted };

// The case table fills these fields by position, so reordering them would change the cases. The
// defaults describe the accepted case, which gives just a name and a signer.
struct SignatureCase {
  const char* name;
  Signer signer;
  bool tamper = false;           // the served file differs from the signed one
  bool serveSignature = true;    // the .p7s exists on the server
  bool publisherSetting = true;  // "Publisher" and "PublisherCA" are set
  Check expected = Check::kValid;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SignatureCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.name; }

const TestPki::Identity& SignerOf(Signer signer) {
  const Pki& pki = ThePki();
  switch (signer) {
    case Signer::kGood:
      return pki.good;
    case Signer::kWrongName:
      return pki.wrongName;
    case Signer::kNoCodeSigning:
      return pki.noCodeSigning;
    case Signer::kExpired:
      return pki.expired;
    case Signer::kUntrusted:
      return pki.untrusted;
  }
  return pki.good;
}

class InstallerSignature : public SetupDownloadBase, public testing::WithParamInterface<SignatureCase> {};

TEST_P(InstallerSignature, OnlyTheVerifiedInstallerIsStarted) {
  const SignatureCase& c = GetParam();
  // The signature covers kInstaller even when a longer file is served, so tampered_file pairs a
  // genuine signature with content it was not made for.
  std::string signature = TestPki::SignDetached(SignerOf(c.signer), kInstaller);
  std::string served = c.tamper ? kInstaller + "rm -rf --no-preserve-root /\n" : kInstaller;
  server.Serve("/dl/Setup.run", Reply::Ok(served));
  if (c.serveSignature) server.Serve("/dl/Setup.run.p7s", Reply::Ok(signature));
  std::string ca = dir.Write("ca.pem", TestPki::ToPem(ThePki().root));
  CSettingsFile settings(
      dir.Write("cobaltix.ini", c.publisherSetting
                                    ? "[Cobaltix]\nPublisher=" + std::string(kPublisher) + "\nPublisherCA=" + ca + "\n"
                                    : "[Cobaltix]\nLanguage=0\n"));

  auto download = NewDownload("/dl/Setup.run");
  // The download succeeds in all cases, even with a missing or bad signature; the refusal comes
  // from VerifyAndStart.
  ASSERT_EQ(RunToEnd(*download), status::kSuccess);
  std::string path = download->SetupPath();
  EXPECT_EQ(std::filesystem::path(path).filename(), "Setup.run");
  EXPECT_EQ(download->VerifyAndStart(settings, installer), c.expected);

  if (c.expected == Check::kValid) {
    // An ASSERT, because starts[0] below would be out of range if nothing had been started.
    ASSERT_EQ(starter.starts.size(), 1u);
    EXPECT_EQ(starter.starts[0].args, std::vector<std::string>{"-P"});
    EXPECT_EQ(starter.starts[0].content, kInstaller);  // the bytes that were checked
    EXPECT_EQ(starter.starts[0].name, path);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);  // the running installer keeps its file
    // The mask drops the file type bits. 0700 lets the owner execute the file and gives group and
    // others no access.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    struct stat folder {};
    ASSERT_EQ(stat(std::filesystem::path(path).parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    // A second request neither starts it again nor removes the running installer's file.
    EXPECT_NE(download->VerifyAndStart(settings, installer), Check::kValid);
    EXPECT_EQ(starter.starts.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(path));
  } else {
    EXPECT_TRUE(starter.starts.empty());
    EXPECT_TRUE(TempFolderEmpty());  // refused: deleted with its folder
  }
}

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores. Example: "tampered_file" has a good signer, tamper = true, a served signature and
// full settings, so the changed bytes alone lead to kNotVerified.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerSignature,
    testing::Values(
        SignatureCase{"valid", Signer::kGood},
        SignatureCase{"wrong_publisher_name", Signer::kWrongName, false, true, true, Check::kWrongPublisher},
        SignatureCase{"signer_without_code_signing", Signer::kNoCodeSigning, false, true, true, Check::kNoCodeSigning},
        SignatureCase{"untrusted_root", Signer::kUntrusted, false, true, true, Check::kNotVerified},
        SignatureCase{"expired_signer", Signer::kExpired, false, true, true, Check::kNotVerified},
        SignatureCase{"tampered_file", Signer::kGood, true, true, true, Check::kNotVerified},
        SignatureCase{"missing_signature", Signer::kGood, false, false, true, Check::kNoSignature},
        SignatureCase{"no_settings", Signer::kGood, false, true, false, Check::kNoSettings}),
    [](const testing::TestParamInfo<SignatureCase>& info) { return info.param.name; });

// Signer and publisher name are good here, but missing.pem is never written. The result differs
// from kNoSettings, which stands for absent keys.
TEST_F(SetupDownloadBase, UnreadableTrustAnchorsTrustNothing) {
  std::string signature = TestPki::SignDetached(ThePki().good, kInstaller);
  server.Serve("/Setup.run", Reply::Ok(kInstaller));
  server.Serve("/Setup.run.p7s", Reply::Ok(signature));
  CSettingsFile settings(dir.Write("cobaltix.ini", "[Cobaltix]\nPublisher=" + std::string(kPublisher) +
                                                       "\nPublisherCA=" + dir / "missing.pem" + "\n"));
  auto download = NewDownload("/Setup.run");
  ASSERT_EQ(RunToEnd(*download), status::kSuccess);
  EXPECT_EQ(download->VerifyAndStart(settings, installer), Check::kNoTrustAnchors);
  EXPECT_TRUE(starter.starts.empty());
  EXPECT_TRUE(TempFolderEmpty());
}

// ---- The worker ----------------------------------------------------------------------

TEST_F(SetupDownloadBase, CancelHalfWayRemovesEverything) {
  // 262144 bytes in pieces of 1024 make 256 pieces; at 10 ms each the transfer takes about 2.5
  // seconds, long enough to cancel it on the way.
  Reply reply = Reply::Ok(std::string(256 * 1024, 'x'));
  reply.piecesAfter = 2048;
  reply.pieceSize = 1024;
  reply.pieceDelay = std::chrono::milliseconds(10);
  server.Serve("/Setup.run", reply);
  auto download = NewDownload("/Setup.run");
  std::promise<HttpStatus> done;
  download->Start([&](HttpStatus code) { done.set_value(code); });
  // Polls for at most 2000 * 5 ms = 10 seconds until the first bytes have arrived, so that the
  // cancel hits a transfer in progress.
  for (int i = 0; i < 2000 && download->Progress().dwReceived == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(download->Progress().bStarted);
  // Holds from the first byte on: 2048 of 262144 is 0.78 percent, but a started transfer shows at
  // least 1.
  EXPECT_GT(download->Percent(), 0);
  EXPECT_LT(download->Percent(), 100);
  download->Cancel();
  std::future<HttpStatus> code = done.get_future();
  ASSERT_EQ(code.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(code.get(), status::kCancelled);
  // The folder is looked at after Wait, so it does not matter whether the worker calls back before
  // or after its clean-up.
  download->Wait();
  EXPECT_TRUE(TempFolderEmpty());
}

// Without Content-Length the end of the body cannot be told from a broken connection, so the
// download is refused. The outcome equals the plain status code although it also carries a detail
// text.
TEST_F(SetupDownloadBase, FailedDownloadReportsItsCodeAndRemovesEverything) {
  server.Serve("/Setup.run", Reply::WithHeaders({"Connection: close"}, "no length"));
  auto download = NewDownload("/Setup.run");
  EXPECT_EQ(RunToEnd(*download), status::kRequestFailed);
  EXPECT_EQ(download->Outcome(), status::kRequestFailed);
  EXPECT_NE(download->Outcome().detail().find("/Setup.run: the response has no usable Content-Length"),
            std::string::npos)
      << download->Outcome().detail();
  EXPECT_TRUE(TempFolderEmpty());
}

// The refusal happens before any request is sent, yet the callback still has to run, or RunToEnd
// would time out.
TEST_F(SetupDownloadBase, SetupAddressWithoutFileNameIsRefused) {
  auto download = NewDownload("/dl/");
  EXPECT_EQ(RunToEnd(*download), status::kFileFailed);
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(SetupDownloadBase, DestroyingARunningDownloadCancelsIt) {
  Reply reply = Reply::Ok("never finished");
  reply.stallBeforeReply = true;
  server.Serve("/Setup.run", reply);
  {
    auto download = NewDownload("/Setup.run");
    download->Start([](HttpStatus) {});
    // Makes sure the request is under way, so the closing brace destroys a download that is
    // waiting for its reply.
    server.WaitForRequests(1);
  }
  EXPECT_TRUE(TempFolderEmpty());
}

struct NameCase {
  const char* url;
  const char* name;  // "" when refused
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.url; }

class SetupFileName : public testing::TestWithParam<NameCase> {};

TEST_P(SetupFileName, IsTheLastPathComponent) {
  EXPECT_EQ(CSetupDownload::SetupFileName(GetParam().url), GetParam().name);
}

// The query is cut off, a backslash separates like a slash, and a bare host is not taken for a
// file name. "." and ".." are refused because they name folders, and ftp because of its scheme.
INSTANTIATE_TEST_SUITE_P(Cases, SetupFileName,
                         testing::Values(NameCase{"http://h/dir/Setup.exe", "Setup.exe"},
                                         NameCase{"https://h:8443/a/b/cobaltix-1.21.run?x=1", "cobaltix-1.21.run"},
                                         NameCase{"http://h/dir/", ""}, NameCase{"http://h", ""},
                                         NameCase{"http://h/dir/.", ""}, NameCase{"http://h/dir/..", ""},
                                         NameCase{"http://h/a\\b.exe", "b.exe"}, NameCase{"ftp://h/Setup.exe", ""}));

struct PercentCase {
  uint32_t received;
  uint32_t total;
  int percent;
};

void PrintTo(const PercentCase& c, std::ostream* os) { *os << c.received << " of " << c.total; }

class DownloadPercent : public testing::TestWithParam<PercentCase> {};

TEST_P(DownloadPercent, FollowsTheProgressRule) {
  EXPECT_EQ(CSetupDownload::Percent(GetParam().received, GetParam().total), GetParam().percent);
}

// Fractions are cut, so 999 of 1000 gives 99, but 1 of 1000 gives 1 rather than 0. An empty total
// counts as complete. In the last case 4000000000 * 100 does not fit into 32 bits; the right
// result is 93.
INSTANTIATE_TEST_SUITE_P(Cases, DownloadPercent,
                         testing::Values(PercentCase{0, 0, 100}, PercentCase{0, 1000, 0}, PercentCase{1, 1000, 1},
                                         PercentCase{500, 1000, 50}, PercentCase{999, 1000, 99},
                                         PercentCase{1000, 1000, 100}, PercentCase{1, 3, 33},
                                         PercentCase{4000000000u, 4294967295u, 93}));

}  // namespace
}  // namespace cobaltix
