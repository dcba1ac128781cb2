/*
 * Checks how URLs are split and how DownloadFile behaves against a scripted HTTP server on the
 * loopback address. A test registers a reply, adjusts the timing where waiting matters, and
 * downloads into a temporary folder; it then compares the status code, the file left behind, the
 * counters in the context and the requests the server saw. Cancelling is tested from a second
 * thread that raises a flag in the shared context while the download runs. Throughout, a failed or
 * cancelled download must leave no file, not even one from an earlier attempt. One test brings its
 * own TLS server, because the scripted one speaks plain text.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "common/StatusCodes.h"
#include "server/HttpClient.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

namespace cobaltix {
namespace {

using test::LoopbackHttpServer;
using Reply = LoopbackHttpServer::Reply;
using Clock = std::chrono::steady_clock;

// libcurl takes proxies from these variables, in lower and upper case, so a setting on the
// developer's machine could draw the loopback requests away. The no_proxy pair is cleared as well,
// since it could make the proxy test bypass its proxy.
void ClearProxyEnvironment() {
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    unsetenv(name);
  }
}

// Production behaviour with time-outs short enough for a test.
HTTP_TIMING FastTiming() {
  // The failure wait is rounds times round length, here 20 * 10 ms = 200 ms. Tests that measure
  // the wait change the number of rounds; the receive time-out of one second bounds the replies
  // that stall.
  HTTP_TIMING timing;
  timing.connectTimeoutMs = 2000;
  timing.receiveTimeoutMs = 1000;
  timing.failureWaitRounds = 20;
  timing.failureWaitRoundMs = 10;
  return timing;
}

// Each test gets a fresh server, folder and context. The target path is built from dir, so it has
// to stay declared after it.
class HttpDownload : public testing::Test {
 protected:
  void SetUp() override { ClearProxyEnvironment(); }

  // Leaves the cancel mode at its default, under which a cancel flag raised before the call is
  // discarded.
  HttpResult Download(const std::string& url) { return DownloadFile(context, url, target, timing); }
  bool TargetExists() const { return std::filesystem::exists(target); }

  HTTP_TIMING timing = FastTiming();
  LoopbackHttpServer server;
  test::TempDir dir;
  // Shared with the observer threads: they raise bCancel and watch dwReceived while DownloadFile
  // works on the same object.
  DOWNLOAD_CONTEXT context;
  std::string target = dir / "Setup.bin";
};

// ---- URL splitting -------------------------------------------------------------------

struct SplitCase {
  // Becomes part of the GoogleTest test name, so it may hold nothing but letters, digits and
  // underscores.
  const char* name;
  const char* url;
  bool valid;
  const char* scheme;
  const char* host;
  uint16_t port;
  // The path with its query but without the fragment; "/" when the URL has no path.
  const char* object;
  // The root of the site, with scheme, host and port spelled as in the URL.
  const char* referrer;
};

// Found by GoogleTest when it prints a parameter; without it a failure would show the raw bytes of
// the struct.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class UrlSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(UrlSplit, ParsesSchemeHostPortAndObject) {
  const SplitCase& c = GetParam();
  URL_PARTS parts = SplitUrl(c.url);
  ASSERT_EQ(parts.bValid, c.valid);
  // For a refused URL the remaining fields carry no expectation, so the table leaves them empty.
  if (!c.valid) return;
  EXPECT_EQ(parts.scheme, c.scheme);
  EXPECT_EQ(parts.host, c.host);
  EXPECT_EQ(parts.port, c.port);
  EXPECT_EQ(parts.object, c.object);
  EXPECT_EQ(parts.referrer, c.referrer);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlSplit,
    testing::Values(
        SplitCase{"http_path", "http://H/a/b.exe", true, "http", "H", 80, "/a/b.exe", "http://H/"},
        // The secure scheme has eight characters before the host: the host must still be H.
        SplitCase{"https_path", "https://H/a/b.exe", true, "https", "H", 443, "/a/b.exe", "https://H/"},
        // An explicit port is a port, not part of the host name.
        SplitCase{"explicit_port", "http://H:8080/a", true, "http", "H", 8080, "/a", "http://H:8080/"},
        SplitCase{"scheme_case", "HTTP://h.example/x", true, "http", "h.example", 80, "/x", "HTTP://h.example/"},
        SplitCase{"ipv6", "http://[::1]:81/v.ini", true, "http", "::1", 81, "/v.ini", "http://[::1]:81/"},
        SplitCase{"no_path", "http://H", true, "http", "H", 80, "/", "http://H/"},
        SplitCase{"query_kept", "http://H/v.ini?lang=6", true, "http", "H", 80, "/v.ini?lang=6", "http://H/"},
        SplitCase{"fragment_dropped", "http://H/v.ini#top", true, "http", "H", 80, "/v.ini", "http://H/"},
        SplitCase{"ftp_refused", "ftp://H/a", false, "", "", 0, "", ""},
        SplitCase{"file_refused", "file:///etc/passwd", false, "", "", 0, "", ""},
        SplitCase{"no_scheme", "H/a/b.exe", false, "", "", 0, "", ""},
        SplitCase{"user_info_refused", "http://user@H/a", false, "", "", 0, "", ""},
        SplitCase{"empty_host", "http:///a", false, "", "", 0, "", ""},
        SplitCase{"port_zero", "http://H:0/a", false, "", "", 0, "", ""},
        SplitCase{"port_too_big", "http://H:65536/a", false, "", "", 0, "", ""},
        SplitCase{"port_not_number", "http://H:80x/a", false, "", "", 0, "", ""},
        SplitCase{"blank_inside", "http://H/a b", false, "", "", 0, "", ""}),
    [](const testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

// ---- Outcomes by response ------------------------------------------------------------

struct OutcomeCase {
  const char* name;
  Reply reply;
  HttpStatus code;
  std::optional<std::string> file;  // nullopt: no file may remain
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

// Works on its own copy of the reply. The connection stays open after the last byte, so the client
// cannot learn from a close that the body is incomplete.
Reply StallAfter(Reply reply) {
  reply.stallAfterReply = true;
  return reply;
}

// The body text is a marker: finding it in a file would mean that the stall did not work.
Reply StallBefore() {
  Reply reply = Reply::Ok("never sent");
  reply.stallBeforeReply = true;
  return reply;
}

// HttpDownload already derives from testing::Test, so just the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DownloadOutcome : public HttpDownload, public testing::WithParamInterface<OutcomeCase> {};

TEST_P(DownloadOutcome, CodeAndFileFollowTheResponse) {
  const OutcomeCase& c = GetParam();
  // The old file makes both outcomes meaningful: success has to replace its content, and failure
  // has to remove it.
  dir.Write("Setup.bin", "left over from an earlier attempt");
  server.Serve("/dl/Setup.bin", c.reply);
  EXPECT_EQ(Download(server.Url("/dl/Setup.bin")), c.code);
  if (c.file) {
    EXPECT_EQ(test::ReadFile(target), *c.file);
    EXPECT_TRUE(context.bStarted);
    // The total is the announced length, so this also holds where the server sends more: with
    // Content-Length 5 and 14 bytes sent, both are 5.
    EXPECT_EQ(context.dwReceived, context.dwTotal);
  } else {
    EXPECT_FALSE(TargetExists());
  }
  // The session handle must be gone from the context after success and failure alike.
  EXPECT_EQ(context.hInternet, nullptr);
}

// 300 KiB, too much to arrive in a single read. The product alone would repeat every 256 bytes;
// mixing in i >> 7 breaks that, so a block that is lost, doubled or out of place changes the
// comparison.
const std::string kBigBody = [] {
  std::string body(300 * 1024, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131) ^ (i >> 7));
  return body;
}();

// Success needs a Content-Length above zero and that many bytes received. 19 bytes of an announced
// 100 fail, while a complete chunked body fails too because it has no length. Surplus bytes are
// ignored, and the status line plays no part: the 302 reply stores its own five bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadOutcome,
    testing::Values(
        OutcomeCase{"normal_body", Reply::Ok("installer bytes"), status::kSuccess, "installer bytes"},
        OutcomeCase{"large_body", Reply::Ok(kBigBody), status::kSuccess, kBigBody},
        OutcomeCase{"content_length_zero", Reply::WithHeaders({"Content-Length: 0", "Connection: close"}, ""),
                    status::kRequestFailed, std::nullopt},
        OutcomeCase{"body_shorter_than_length",
                    Reply::WithHeaders({"Content-Length: 100", "Connection: close"}, "only 19 bytes here."),
                    status::kRequestFailed, std::nullopt},
        OutcomeCase{"body_longer_than_length",
                    Reply::WithHeaders({"Content-Length: 5", "Connection: close"}, "12345 and more"), status::kSuccess,
                    "12345"},
        // The status code is not examined: an error page with a length is stored like any body.
        OutcomeCase{"not_found_with_body", Reply::Ok("<html>gone</html>", 404, "Not Found"), status::kSuccess,
                    "<html>gone</html>"},
        OutcomeCase{"redirect_not_followed",
                    Reply::WithHeaders({"Location: /elsewhere", "Content-Length: 5", "Connection: close"}, "moved", 302,
                                       "Found"),
                    status::kSuccess, "moved"},
        OutcomeCase{"no_content_length", Reply::WithHeaders({"Connection: close"}, "body without length"),
                    status::kRequestFailed, std::nullopt},
        OutcomeCase{"chunked_without_length",
                    Reply::WithHeaders({"Transfer-Encoding: chunked", "Connection: close"}, "4\r\nbody\r\n0\r\n\r\n"),
                    status::kRequestFailed, std::nullopt},
        OutcomeCase{"length_not_a_number", Reply::WithHeaders({"Content-Length: 12abc", "Connection: close"}, "x"),
                    status::kRequestFailed, std::nullopt},
        // The receive time-out ends a body that stops arriving.
        OutcomeCase{"stall_in_body", StallAfter(Reply::WithHeaders({"Content-Length: 1000"}, "first part")),
                    status::kRequestFailed, std::nullopt},
        // ...and a server that never answers.
        OutcomeCase{"stall_before_reply", StallBefore(), status::kRequestFailed, std::nullopt},
        OutcomeCase{"connection_closed_at_once", Reply::Raw(""), status::kRequestFailed, std::nullopt}),
    [](const testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

// ---- Waits, cancel, files ------------------------------------------------------------

TEST_F(HttpDownload, MissingLengthFailsOnlyAfterTheWait) {
  // 30 rounds of 10 ms make 300 ms, which the download must at least take. The bound is a minimum,
  // so a slow machine cannot break the test.
  timing.failureWaitRounds = 30;
  server.Serve("/f", Reply::WithHeaders({"Connection: close"}, "body"));
  auto start = Clock::now();
  EXPECT_EQ(Download(server.Url("/f")), status::kRequestFailed);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30 * 10));
  EXPECT_FALSE(TargetExists());
}

TEST_F(HttpDownload, CancelCutsTheWaitShort) {
  // Thirty seconds of waiting unless the cancel ends it.
  timing.failureWaitRounds = 3000;
  server.Serve("/f", Reply::WithHeaders({"Connection: close"}, "body"));
  // Waits until the reply is out, then 100 ms more, so that the cancel falls into the failure wait
  // and not into the request.
  std::thread observer([&] {
    server.WaitForReplies(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    context.bCancel = true;
  });
  auto start = Clock::now();
  HttpResult code = Download(server.Url("/f"));
  observer.join();
  // The request had already failed for want of a length, yet the cancel decides the code.
  EXPECT_EQ(code, status::kCancelled);
  // Half of the full 30 seconds, which leaves ample room for a slow machine and still proves that
  // the wait was cut.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
  EXPECT_FALSE(TargetExists());
}

TEST_F(HttpDownload, CancelRaisedBeforeTheStartIsKeptOnlyWhenAsked) {
  // A server that never answers: only the kept cancel ends the download (as cancelled).
  Reply silent = Reply::Ok("never");
  silent.stallBeforeReply = true;
  server.Serve("/silent", silent);
  context.bCancel = true;
  // The receive time-out would end this download as well, but with kRequestFailed, so the code
  // shows which of the two ended it.
  EXPECT_EQ(DownloadFile(context, server.Url("/silent"), target, timing, CancelAtStart::kKeep), status::kCancelled);
  EXPECT_FALSE(TargetExists());
  // By default a download starts afresh, whatever an earlier one left in the flag.
  server.Serve("/f", Reply::Ok("body"));
  // Raised again so that the default mode has a flag to discard; were it kept, the download would
  // end as cancelled.
  context.bCancel = true;
  EXPECT_EQ(Download(server.Url("/f")), status::kSuccess);
}

TEST_F(HttpDownload, ZeroLengthFailsWithoutTheWait) {
  // A full wait would take 30 seconds, so finishing within 15 shows that an announced length of
  // zero skips the wait that a missing length goes through.
  timing.failureWaitRounds = 3000;
  server.Serve("/f", Reply::WithHeaders({"Content-Length: 0", "Connection: close"}, ""));
  auto start = Clock::now();
  const HttpResult result = Download(server.Url("/f"));
  EXPECT_EQ(result, status::kRequestFailed);
  EXPECT_EQ(result.detail(), server.Url("/f") + ": the response is empty (Content-Length 0)");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
}

TEST_F(HttpDownload, RefusedConnectionFailsAndRemovesAnOldFile) {
  dir.Write("Setup.bin", "old");
  // A port on which nothing listens, so the connection is refused at once and no time-out is
  // involved.
  std::string url = "http://127.0.0.1:" + std::to_string(LoopbackHttpServer::RefusingPort()) + "/Setup.bin";
  const HttpResult result = Download(url);
  EXPECT_EQ(result, status::kRequestFailed);
  // The detail names the address and what went wrong there.
  EXPECT_EQ(result.detail().rfind(url + ": ", 0), 0u) << result.detail();
  EXPECT_NE(result.detail().find("Connection refused"), std::string::npos) << result.detail();
  EXPECT_FALSE(TargetExists());
  // Stays false because no transfer ever began.
  EXPECT_FALSE(context.bStarted);
}

TEST_F(HttpDownload, UnusableUrlFailsTheSessionSetup) {
  dir.Write("Setup.bin", "old");
  const HttpResult result = Download("ftp://127.0.0.1/Setup.bin");
  // A bad address has its own code, different from the kRequestFailed of a server that cannot be
  // reached, and the old file is removed all the same.
  EXPECT_EQ(result, status::kConnectFailed);
  EXPECT_EQ(result.detail(), "ftp://127.0.0.1/Setup.bin: not an http or https address");
  EXPECT_FALSE(TargetExists());
}

TEST_F(HttpDownload, CancelMidTransferRemovesThePartialFile) {
  Reply reply = Reply::Ok(kBigBody);
  // After the first 4096 bytes the remaining 300 KiB or so trickle at 512 bytes every 20 ms, about
  // 12 seconds in all, so the cancel arrives long before the end. The gaps are far below the
  // one-second receive time-out, which therefore cannot end the transfer first.
  reply.piecesAfter = 4096;  // headers and a first part at once, then a trickle
  reply.pieceSize = 512;
  reply.pieceDelay = std::chrono::milliseconds(20);
  server.Serve("/f", reply);
  // Waits for the first counted bytes, so that the cancel hits a transfer under way and not the
  // connection phase.
  std::thread observer([&] {
    while (context.dwReceived.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    context.bCancel = true;
  });
  HttpResult code = Download(server.Url("/f"));
  observer.join();
  EXPECT_EQ(code, status::kCancelled);
  EXPECT_TRUE(context.bStarted);
  EXPECT_LT(context.dwReceived, context.dwTotal);
  EXPECT_FALSE(TargetExists());
}

TEST_F(HttpDownload, UnwritableTargetIsCodeSixAndNoRequest) {
  // A file in place of a folder blocks the path for every user, whereas missing permissions would
  // not stop root.
  dir.Write("not-a-folder", "a file where a folder should be");
  target = dir / "not-a-folder/Setup.bin";
  server.Serve("/f", Reply::Ok("body"));
  EXPECT_EQ(Download(server.Url("/f")), status::kFileFailed);
  EXPECT_FALSE(TargetExists());
  // The target is opened before anything is sent, so a local failure costs the server nothing.
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(HttpDownload, RequestCarriesAgentCacheBypassAndReferrer) {
  server.Serve("/dir/Setup.bin", Reply::Ok("x"));
  // The reply is registered without the query, yet the request must carry it, as the target check
  // below shows.
  ASSERT_EQ(Download(server.Url("/dir/Setup.bin?lang=6")), status::kSuccess);
  std::vector<LoopbackHttpServer::Request> requests = server.Requests();
  // Exactly one request: the length is taken from the download itself and not from a separate
  // query beforehand.
  ASSERT_EQ(requests.size(), 1u);
  const LoopbackHttpServer::Request& r = requests[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/dir/Setup.bin?lang=6");
  EXPECT_EQ(r.Header("User-Agent"), "VALDREN_FWUPDATE2016");
  EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
  EXPECT_EQ(r.Header("Pragma"), "no-cache");
  // The referrer is the root of the site and does not reveal the folder or the query.
  EXPECT_EQ(r.Header("Referer"), server.Url("/"));
  // The explicit port reached the server as the port, not glued to the host name.
  EXPECT_EQ(r.Header("Host"), "127.0.0.1:" + std::to_string(server.Port()));
}

TEST_F(HttpDownload, ProxyFromTheEnvironmentCarriesTheRequest) {
  LoopbackHttpServer proxy;
  proxy.Serve("/dl/Setup.bin", Reply::Ok("through the proxy"));
  // The lower-case name matters: libcurl ignores HTTP_PROXY for plain http. The origin host ends
  // in .invalid, a reserved name that does not resolve, so a reply can come from nowhere but the
  // proxy.
  setenv("http_proxy", proxy.Url("").c_str(), 1);
  HttpResult code = Download("http://cobaltix-origin.invalid/dl/Setup.bin");
  // Cleared before the checks, so that a failed ASSERT cannot leave the setting behind for later
  // tests.
  ClearProxyEnvironment();
  EXPECT_EQ(code, status::kSuccess);
  EXPECT_EQ(test::ReadFile(target), "through the proxy");
  std::vector<LoopbackHttpServer::Request> requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // A proxy receives the whole URL as the request target, where an origin server would see the
  // path alone.
  EXPECT_EQ(requests[0].target, "http://cobaltix-origin.invalid/dl/Setup.bin");
  EXPECT_EQ(requests[0].Header("User-Agent"), "VALDREN_FWUPDATE2016");
  EXPECT_EQ(requests[0].Header("Cache-Control"), "no-cache");
}

TEST_F(HttpDownload, HttpsAddressSpeaksTlsToThePortGiven) {
  // A plain-text server behind an https address: the client opens with a TLS handshake
  // (the scheme was understood) and stores nothing when it fails.
  server.Serve("/f", Reply::Ok("plain"));
  std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "/f";
  EXPECT_EQ(Download(url), status::kRequestFailed);
  EXPECT_FALSE(TargetExists());
  // The server counts the bytes of the handshake as one request, which proves that the client
  // reached the given port.
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_NE(server.Requests()[0].method, "GET");  // a handshake, no request in clear text
}

TEST_F(HttpDownload, HttpsRefusesAnUntrustedCertificate) {
  // A real TLS server whose certificate no system trust anchor vouches for.
  test::TestPki::Identity root = test::TestPki::MakeRoot("Untrusted Test Root");
  // The leaf is issued for the very address used below, so the host name matches and the unknown
  // root is what remains to be refused.
  test::TestPki::Identity leaf = test::TestPki::MakeLeaf(root, {"127.0.0.1", /*codeSigning=*/false});
  SSL_CTX* tls = SSL_CTX_new(TLS_server_method());
  ASSERT_NE(tls, nullptr);
  ASSERT_EQ(SSL_CTX_use_certificate(tls, leaf.cert.get()), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey(tls, leaf.key.get()), 1);
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  // The bind left the port at zero, so the kernel chose one; this reads it back for the URL.
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

  // Written by the server thread and read after the join. Both start false, so a client that never
  // connects also leaves them false; the status code is checked alongside.
  std::atomic<bool> handshakeDone{false};
  std::atomic<bool> requestRead{false};
  std::thread tlsServer([&] {
    pollfd p{listener, POLLIN, 0};
    // Bounded to 10 seconds so that the join below returns even if no client ever connects. The
    // receive time-out on the accepted socket does the same for a client that falls silent.
    if (poll(&p, 1, 10000) <= 0) return;
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(tls);
    SSL_set_fd(ssl, fd);
    // Returns 1 once the handshake is complete on this side, so a client that breaks off at the
    // certificate keeps both flags false.
    if (SSL_accept(ssl) == 1) {
      handshakeDone = true;
      char buffer[512];
      requestRead = SSL_read(ssl, buffer, sizeof buffer) > 0;
    }
    SSL_free(ssl);
    close(fd);
  });
  std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/f";
  HttpResult code = Download(url);
  // The thread uses the listener and the TLS context, so it has to end before either is released.
  tlsServer.join();
  close(listener);
  SSL_CTX_free(tls);
  EXPECT_EQ(code, status::kRequestFailed);
  EXPECT_FALSE(handshakeDone);  // the client broke off the handshake at the certificate
  EXPECT_FALSE(requestRead);
  EXPECT_FALSE(TargetExists());
}

}  // namespace
}  // namespace cobaltix
