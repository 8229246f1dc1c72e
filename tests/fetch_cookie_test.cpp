#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "common/text.h"
#include "fetch/fetch_url.h"
#include "fetch/http_worker.h"
#include "fetch/inet_calls.h"
#include "fetch_servers.h"

namespace {

struct RelayCase {
    const char* what;
    Text headers;
    std::vector<std::pair<Text, Text>> cookies;  // name, data
};

const std::vector<RelayCase> kRelayCases = {
    {"no Set-Cookie line", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n", {}},
    {"name, value and attributes", "HTTP/1.1 200 OK\r\nSet-Cookie: id=7; Path=/\r\n\r\n",
     {{"id", "7; Path=/"}}},
    {"everything after the first = is data", "Set-Cookie: a=b=c\r\n", {{"a", "b=c"}}},
    {"no = gives no name", "Set-Cookie: lonely\r\n", {{"", "lonely"}}},
    {"the key in any letter case", "set-cookie: x=1\r\nSET-COOKIE: y=2\r\n",
     {{"x", "1"}, {"y", "2"}}},
    // The line loses its first 12 bytes, not the bytes up to the key.
    {"key after other text", "X: Set-Cookie: k=v\r\n", {{"e: k", "v"}}},
    {"bare line feeds and a last line without one", "Set-Cookie: a=1\nSet-Cookie: b=2",
     {{"a", "1"}, {"b", "2"}}},
    {"only one carriage return goes", "Set-Cookie: a=1\r\r\n", {{"a", "1\r"}}},
    {"a 0x1A byte does not stop the reading", "Set-Cookie: a=\x1A\r\nSet-Cookie: b=2\r\n",
     {{"a", "\x1A"}, {"b", "2"}}},
    {"key without a space after the colon", "Set-Cookie:a=1\r\n", {}},
};

TEST(CookieRelay, PicksEverySetCookieLine) {
    for (const RelayCase& c : kRelayCases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<Text, Text>> got;
        for (const RelayedCookie& cookie : CookiesToRelay(c.headers))
            got.emplace_back(cookie.name, cookie.data);
        EXPECT_EQ(got, c.cookies);
    }
}

// The cookie a server sets comes back with the next request that uses
// cookies, joined with the caller's own, and never with one that does not.
TEST(CookieStore, SetCookiesComeBackOnlyWhenCookiesAreInUse) {
    inet_calls::KestrixInetClearCookies();
    fetchtest::RecordingServer server;
    server.http().Get("/set", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Set-Cookie", "sid=abc; Path=/");
        response.set_content("set", "text/plain");
    });
    server.Serve("/see", "seen");

    EXPECT_EQ(BodyAsText(FetchUrl(server.Url("/set"))), "set");
    FetchUrl(server.Url("/see"));
    FetchUrl(server.Url("/see"), {.timeLimitSeconds = 10, .cookies = "mine=1"});

    const std::vector<fetchtest::SeenRequest> seen = server.Seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[1].Values("Cookie").empty());
    ASSERT_EQ(seen[2].Values("Cookie").size(), 1u);
    const Text line = seen[2].Values("Cookie")[0];
    EXPECT_NE(line.find("sid=abc"), Text::npos) << line;
    EXPECT_NE(line.find("mine=1"), Text::npos) << line;
    inet_calls::KestrixInetClearCookies();
}

// The Cookie line of a request with cookies in use, as the server saw it.
Text CookieLineSent(fetchtest::RecordingServer& server) {
    FetchUrl(server.Url("/see"), {.timeLimitSeconds = 10, .cookies = "mine=1"});
    const std::vector<fetchtest::SeenRequest> seen = server.Seen();
    if (seen.empty() || seen.back().Values("Cookie").size() != 1) return Text();
    return seen.back().Values("Cookie")[0];
}

class StoredCookies : public ::testing::Test {
protected:
    void SetUp() override {
        inet_calls::KestrixInetClearCookies();
        server.Serve("/see", "seen");
    }
    void TearDown() override { inet_calls::KestrixInetClearCookies(); }
    Text Host() const { return "http://127.0.0.1:" + std::to_string(server.port()); }
    fetchtest::RecordingServer server;
};

// A Set-Cookie line without "=" is a cookie with no name: sent as its
// value alone.
TEST_F(StoredCookies, ANamelessCookieIsKeptAndSentAsItsValue) {
    server.http().Get("/set", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Set-Cookie", "lonely");
        response.set_content("set", "text/plain");
    });
    FetchUrl(server.Url("/set"), {.timeLimitSeconds = 10});
    EXPECT_EQ(CookieLineSent(server), "lonely; mine=1");
}

// However many a server sets, the store keeps the newest of each domain
// and of all, and never grows beyond its caps.
TEST_F(StoredCookies, TheStoreIsBoundedAndDropsTheOldestFirst) {
    for (int i = 0; i < 1000; ++i) {
        const Text name = "c" + std::to_string(i);
        ASSERT_TRUE(inet_calls::InternetSetCookieA(Host().c_str(), name.c_str(), "v; Path=/"));
    }
    Text line = CookieLineSent(server);
    EXPECT_EQ(SplitCount(line, "; "), 180 + 1) << "the domain's cap and the caller's own";
    EXPECT_EQ(line.find("c819=v"), Text::npos);
    EXPECT_NE(line.find("c820=v"), Text::npos);
    EXPECT_NE(line.find("c999=v"), Text::npos);
    // 2840 more in other domains push this one's 20 oldest out of the store.
    for (int host = 0; host < 20; ++host) {
        for (int i = 0; i < 142; ++i) {
            const Text url = "http://h" + std::to_string(host) + ".example/";
            inet_calls::InternetSetCookieA(url.c_str(), ("k" + std::to_string(i)).c_str(), "v");
        }
    }
    line = CookieLineSent(server);
    EXPECT_EQ(line.find("c839=v"), Text::npos);
    EXPECT_NE(line.find("c840=v"), Text::npos);
    EXPECT_NE(line.find("c999=v"), Text::npos);
}

// Relaying stops once the exchange is past its deadline.
TEST_F(StoredCookies, NoneIsRelayedAfterTheStop) {
    const Text headers = "Set-Cookie: late=1\r\n";
    const std::atomic<bool> stopped{true};
    RelayCookies(headers, Host(), &stopped);
    EXPECT_EQ(CookieLineSent(server), "mine=1");
    RelayCookies(headers, Host());
    EXPECT_EQ(CookieLineSent(server), "late=1; mine=1");
}

}  // namespace
