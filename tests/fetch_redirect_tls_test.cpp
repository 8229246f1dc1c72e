// Redirects the layer follows, and https over TLS with a certificate the
// test makes and trusts.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/text.h"
#include "fetch/fetch_url.h"
#include "fetch/inet_calls.h"
#include "fetch_servers.h"
#include "scripted_server.h"

using fetchtest::AnswerOk;
using fetchtest::RecordingServer;
using fetchtest::ScriptedServer;
using fetchtest::TestTlsFiles;

namespace {

constexpr double kLimit = 10;

void Redirect(RecordingServer& server, const std::string& from, const std::string& to) {
    server.http().Get(from, [to](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(to);
    });
}

TEST(Redirects, ChainsAreFollowedAndTheLastAnswerCounts) {
    RecordingServer server;
    Redirect(server, "/one", "/two");
    Redirect(server, "/two", server.Url("/three"));
    server.Serve("/three", "arrived");
    Text headers;
    EXPECT_EQ(BodyAsText(FetchUrl(server.Url("/one"), {.timeLimitSeconds = kLimit, .responseHeaders = &headers})),
              "arrived");
    // The headers are those of the final answer alone.
    EXPECT_EQ(headers.rfind("HTTP/1.1 200", 0), 0u) << headers;
    EXPECT_EQ(headers.find("Location"), Text::npos) << headers;
}

TEST(Redirects, LoopsAndOtherSchemesGiveTheEmptyResult) {
    RecordingServer server;
    Redirect(server, "/loop", "/loop");
    Redirect(server, "/file", "file:///etc/passwd");
    Redirect(server, "/ftp", "ftp://127.0.0.1/x");
    for (const char* path : {"/loop", "/file", "/ftp"})
        EXPECT_TRUE(FetchUrl(server.Url(path), {.timeLimitSeconds = kLimit}).empty()) << path;
    // Ten redirects are followed, and no more: the first request and ten.
    size_t loops = 0;
    for (const auto& request : server.Seen()) loops += request.target == "/loop";
    EXPECT_EQ(loops, 11u);
}

class Tls : public ::testing::Test {
protected:
    void SetUp() override { inet_calls::KestrixInetTrustCaFile(TestTlsFiles().caFile.c_str()); }
    void TearDown() override {
        inet_calls::KestrixInetTrustCaFile(nullptr);
        inet_calls::KestrixInetClearCookies();
    }
};

TEST_F(Tls, HttpsAddressesAreFetchedOverTls) {
    RecordingServer secure(TestTlsFiles());
    secure.Serve("/s", "secret body");
    EXPECT_EQ(BodyAsText(FetchUrl(secure.Url("/s"))), "secret body");
    ASSERT_EQ(secure.Seen().size(), 1u);
    EXPECT_EQ(secure.Seen()[0].Values("Referer"), std::vector<Text>{secure.Url("/s")});
}

TEST_F(Tls, AnUntrustedCertificateFailsTheFetch) {
    inet_calls::KestrixInetTrustCaFile(nullptr);
    RecordingServer secure(TestTlsFiles());
    secure.Serve("/s", "secret body");
    EXPECT_TRUE(FetchUrl(secure.Url("/s"), {.timeLimitSeconds = kLimit}).empty());
}

// A plain server on the port of an https address sees a TLS handshake,
// never the request in clear text.
TEST_F(Tls, NoHttpsRequestGoesOutInClearText) {
    ScriptedServer plain(AnswerOk);
    const Text url = "https" + plain.Url("/private?token=1").substr(4);
    EXPECT_TRUE(FetchUrl(url, {.userName = "u", .password = "p", .timeLimitSeconds = 2, .cookies = "k=v"}).empty());
    // The server records what it got once the given-up fetch hangs up.
    const std::vector<Text> requests = plain.Received(1);
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_FALSE(requests[0].empty());
    EXPECT_EQ(requests[0][0], '\x16') << "a TLS handshake record";
    EXPECT_EQ(requests[0].find("GET"), Text::npos);
    EXPECT_EQ(requests[0].find("token"), Text::npos);
}

TEST_F(Tls, RedirectFromHttpToHttpsIsFollowed) {
    RecordingServer secure(TestTlsFiles());
    secure.Serve("/landing", "over tls");
    RecordingServer plain;
    Redirect(plain, "/go", secure.Url("/landing"));
    EXPECT_EQ(BodyAsText(FetchUrl(plain.Url("/go"), {.timeLimitSeconds = kLimit})), "over tls");
}

// Cookies set over https are kept for https and come back over it.
TEST_F(Tls, CookiesAreRelayedForTheSchemeUsed) {
    inet_calls::KestrixInetClearCookies();
    RecordingServer secure(TestTlsFiles());
    secure.http().Get("/set", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Set-Cookie", "s=1; Path=/");
        response.set_content("set", "text/plain");
    });
    secure.Serve("/see", "seen");
    FetchUrl(secure.Url("/set"));
    FetchUrl(secure.Url("/see"), {.timeLimitSeconds = kLimit, .cookies = "x=2"});
    const auto seen = secure.Seen();
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_EQ(seen[1].Values("Cookie").size(), 1u);
    EXPECT_NE(seen[1].Values("Cookie")[0].find("s=1"), Text::npos);
}

}  // namespace
