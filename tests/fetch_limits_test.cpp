// The time limit, the size limit, and what is left behind when a fetch gives
// up: nothing that blocks the next one.
#include <gtest/gtest.h>

#include <chrono>

#include "common/text.h"
#include "fetch/fetch_url.h"
#include "fetch/inet_calls.h"
#include "fetch_servers.h"

using fetchtest::RecordingServer;
using fetchtest::SilentServer;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A server that accepts and never answers: the call returns the empty
// result at its limit, the abandoned worker gives up its connection, and a
// fetch right after works.
TEST(FetchLimits, SilentServerGivesTheEmptyResultAtTheLimit) {
    SilentServer silent;
    RecordingServer server;
    server.Serve("/next", "next one");

    Text headers = "untouched";
    const auto start = Clock::now();
    EXPECT_TRUE(FetchUrl(silent.Url("/"), {.timeLimitSeconds = 1, .responseHeaders = &headers}).empty());
    const double waited = SecondsSince(start);
    EXPECT_GE(waited, 0.9);
    // Generous: this only shows that the call does not wait for the server.
    EXPECT_LT(waited, 30);

    EXPECT_TRUE(silent.PeerClosed(30)) << "the abandoned worker kept its connection";
    EXPECT_EQ(BodyAsText(FetchUrl(server.Url("/next"))), "next one");
}

TEST(FetchLimits, AbandonedWorkersDoNotBlockLaterFetches) {
    SilentServer silent;
    RecordingServer server;
    server.Serve("/ok", "ok");
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(FetchUrl(silent.Url("/"), {.timeLimitSeconds = 0.3}).empty());
    // A zero limit means the default, not "already late".
    EXPECT_EQ(BodyAsText(FetchUrl(server.Url("/ok"), {.timeLimitSeconds = 0})), "ok");
    // The given-up workers end on their own, although the server still says nothing.
    EXPECT_TRUE(JoinAbandonedWorkersFor(30));
}

// A body beyond the limit fails the whole exchange rather than filling
// memory; the limit is lowered here so the test stays small.
TEST(FetchLimits, BodyOverTheLimitGivesTheEmptyResult) {
    constexpr size_t kLimit = 1024 * 1024;
    inet_calls::KestrixInetSetBodyLimit(kLimit);
    RecordingServer server;
    server.Serve("/at", Text(kLimit, 'a'));
    server.Serve("/over", Text(kLimit + 1, 'a'));
    server.http().Get("/chunked", [](const httplib::Request&, httplib::Response& response) {
        // No length announced: the limit must hold while the body flows.
        response.set_chunked_content_provider("application/octet-stream",
                                              [](size_t, httplib::DataSink& sink) {
                                                  const Text chunk(64 * 1024, 'c');
                                                  return sink.write(chunk.data(), chunk.size());
                                              });
    });
    EXPECT_EQ(FetchUrl(server.Url("/at")).size(), kLimit);
    EXPECT_TRUE(FetchUrl(server.Url("/over")).empty());
    EXPECT_TRUE(FetchUrl(server.Url("/chunked"), {.timeLimitSeconds = 20}).empty());
    inet_calls::KestrixInetSetBodyLimit(0);
    EXPECT_EQ(FetchUrl(server.Url("/over")).size(), kLimit + 1);
}

TEST(FetchLimits, UnreachableAddressesGiveTheEmptyResult) {
    const fetchtest::RefusedPort refused;
    for (const Text& url : {refused.Url("/"), Text("http://"),
                            Text(""), Text("   "), Text("not an address")}) {
        EXPECT_TRUE(FetchUrl(url, {.timeLimitSeconds = 5}).empty()) << url;
    }
}

}  // namespace
