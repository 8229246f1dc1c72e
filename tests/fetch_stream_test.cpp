// Connections kept and reused across a run's fetches, and the streaming
// form of the exchange that downloads use.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/text.h"
#include "fetch/fetch_stream.h"
#include "fetch/fetch_url.h"
#include "fetch/inet_calls.h"
#include "fetch_servers.h"

using fetchtest::RecordingServer;
using fetchtest::SeenRequest;
using fetchtest::TestTlsFiles;

namespace {

constexpr double kLimit = 20;
// Long enough for every fetch of a test to find the connection still open.
constexpr int kKeepAlive = 3;

// What a sink received, safe to read from the test's thread.
struct Received {
    std::mutex mutex;
    Text bytes;
    int calls = 0;
    BodySink Sink() {
        return [this](const std::uint8_t* data, size_t size) {
            std::lock_guard<std::mutex> lock(mutex);
            bytes.append(reinterpret_cast<const char*>(data), size);
            ++calls;
            return true;
        };
    }
    Text Bytes() {
        std::lock_guard<std::mutex> lock(mutex);
        return bytes;
    }
    int Calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

std::set<int> ConnectionsOf(const std::vector<SeenRequest>& seen) {
    std::set<int> ports;
    for (const SeenRequest& request : seen) ports.insert(request.remotePort);
    return ports;
}

// "/stall.jpg" sends a first part of its body at once and the rest only
// once `release` is set.
void ServeStalling(RecordingServer& server, const std::atomic<bool>& release) {
    server.http().Get("/stall.jpg", [&release](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("image/jpeg", [&release](size_t offset, httplib::DataSink& sink) {
            while (offset > 0 && !release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return sink.write("part", 4);
        });
    });
}

class TlsReuse : public ::testing::Test {
protected:
    void SetUp() override { inet_calls::KestrixInetTrustCaFile(TestTlsFiles().caFile.c_str()); }
    void TearDown() override { inet_calls::KestrixInetTrustCaFile(nullptr); }
};

// The page, then each download, one after another as a run does them: one
// connection, so one TLS handshake, for all of them.
TEST_F(TlsReuse, ARunsFetchesToOneServerShareOneConnection) {
    RecordingServer secure(TestTlsFiles(), kKeepAlive);
    secure.Serve("/page", "page");
    secure.Serve("/1.jpg", "one");
    secure.Serve("/2.jpg", "two");
    EXPECT_EQ(BodyAsText(FetchUrl(secure.Url("/page"), {.timeLimitSeconds = kLimit})), "page");
    for (const char* path : {"/1.jpg", "/2.jpg"}) {
        Received received;
        PendingFetch fetch = StartFetch(secure.Url(path), {.timeLimitSeconds = kLimit}, received.Sink());
        EXPECT_TRUE(fetch.Wait());
    }
    EXPECT_EQ(BodyAsText(FetchUrl(secure.Url("/page"), {.timeLimitSeconds = kLimit})), "page");
    const std::vector<SeenRequest> seen = secure.Seen();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(ConnectionsOf(seen).size(), 1u);
}

// The trusted certificates are read for the first connection and kept for
// the later ones (a run used to read the whole bundle for each).
TEST(CaStore, IsReadOnceForEveryConnection) {
    const std::filesystem::path copy =
        std::filesystem::temp_directory_path() / ("kestrix-ca-" + std::to_string(getpid()) + ".pem");
    std::filesystem::copy_file(TestTlsFiles().caFile, copy, std::filesystem::copy_options::overwrite_existing);
    inet_calls::KestrixInetTrustCaFile(copy.c_str());
    RecordingServer first(TestTlsFiles());
    first.Serve("/s", "first");
    EXPECT_EQ(BodyAsText(FetchUrl(first.Url("/s"), {.timeLimitSeconds = kLimit})), "first");
    std::filesystem::remove(copy);
    RecordingServer second(TestTlsFiles());
    second.Serve("/s", "second");
    EXPECT_EQ(BodyAsText(FetchUrl(second.Url("/s"), {.timeLimitSeconds = kLimit})), "second")
        << "a new connection read the certificates again";
    inet_calls::KestrixInetTrustCaFile(nullptr);
}

// An exchange given up at its limit leaves its connection mid-answer: the
// next fetch must not be sent on it, even once the answer would be done.
TEST(Reuse, AnAbandonedExchangesConnectionIsNeverReused) {
    RecordingServer server(kKeepAlive);
    server.http().Get("/slow", [](const httplib::Request&, httplib::Response& response) {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        response.set_content("late", "text/plain");
    });
    server.Serve("/fast", "fast");
    EXPECT_TRUE(FetchUrl(server.Url("/slow"), {.timeLimitSeconds = 0.3}).empty());
    // By now the slow answer has been sent on the abandoned connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(BodyAsText(FetchUrl(server.Url("/fast"), {.timeLimitSeconds = kLimit})), "fast");
    EXPECT_EQ(BodyAsText(FetchUrl(server.Url("/fast"), {.timeLimitSeconds = kLimit})), "fast");
    const std::vector<SeenRequest> seen = server.Seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NE(seen[1].remotePort, seen[0].remotePort);
    EXPECT_EQ(seen[2].remotePort, seen[1].remotePort) << "finished connections are kept";
}

// The request a streamed fetch sends is FetchUrl's, byte for byte in
// every header, and the body arrives whole.
TEST(StartFetch, SendsTheRequestOfFetchUrlAndHandsOverTheBody) {
    RecordingServer server;
    Text body;
    for (int i = 0; body.size() < 2 * 1024 * 1024; ++i) body += std::to_string(i) + ",";
    server.Serve("/big.jpg", body, 404);
    const FetchOptions options{.extraHeaders = "X-Extra: 1\r\n", .timeLimitSeconds = kLimit, .cookies = "k=v"};
    EXPECT_EQ(BodyAsText(FetchUrl(server.Url("/big.jpg"), options)), body);
    Received received;
    EXPECT_TRUE(StartFetch(server.Url("/big.jpg"), options, received.Sink()).Wait());
    EXPECT_EQ(received.Bytes(), body) << "whatever the status";
    const std::vector<SeenRequest> seen = server.Seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].method, seen[0].method);
    EXPECT_EQ(seen[1].target, seen[0].target);
    EXPECT_EQ(seen[1].headers, seen[0].headers);
}

TEST(StartFetch, FailuresAndRefusalsGiveFalse) {
    RecordingServer server;
    server.Serve("/ok", "fine");
    const fetchtest::RefusedPort refused;
    for (const Text& url : {refused.Url("/"), Text("not an address"), server.Url("/ok\r\nX: 1")}) {
        Received received;
        EXPECT_FALSE(StartFetch(url, {.timeLimitSeconds = kLimit}, received.Sink()).Wait()) << url;
        EXPECT_EQ(received.Calls(), 0);
    }
    // A sink that says no ends the exchange.
    EXPECT_FALSE(StartFetch(server.Url("/ok"), {.timeLimitSeconds = kLimit},
                            [](const std::uint8_t*, size_t) { return false; })
                     .Wait());
    EXPECT_EQ(server.Seen().size(), 1u);
}

// Four in flight from one thread: the one whose server stalls ends at its
// own limit, and the sink hears nothing more from it; the others finish.
TEST(StartFetch, OneTimingOutAmongFourInFlight) {
    std::atomic<bool> release{false};  // before the server: its handlers read it
    RecordingServer server;
    ServeStalling(server, release);
    for (const char* path : {"/a.jpg", "/b.jpg", "/c.jpg"}) server.Serve(path, Text(300000, path[1]));

    Received stalled;
    Received done[3];
    std::vector<PendingFetch> fetches;
    fetches.push_back(StartFetch(server.Url("/stall.jpg"), {.timeLimitSeconds = 1}, stalled.Sink()));
    int i = 0;
    for (const char* path : {"/a.jpg", "/b.jpg", "/c.jpg"})
        fetches.push_back(StartFetch(server.Url(path), {.timeLimitSeconds = kLimit}, done[i++].Sink()));

    EXPECT_FALSE(fetches[0].Wait());
    const int callsAtTheLimit = stalled.Calls();
    EXPECT_GE(callsAtTheLimit, 1) << "the first part came";
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(fetches[k + 1].Wait());
        EXPECT_EQ(done[k].Bytes().size(), 300000u);
    }
    release = true;  // the server sends more; no one may hear it
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(stalled.Calls(), callsAtTheLimit);
    EXPECT_FALSE(fetches[0].Wait()) << "the answer stays";
}

// Dropping an unfinished fetch abandons it at once: the sink is never
// called after the drop, and the next fetch works.
TEST(StartFetch, DroppingAFetchAbandonsIt) {
    std::atomic<bool> release{false};  // before the server: its handlers read it
    RecordingServer server;
    ServeStalling(server, release);
    server.Serve("/ok", "fine");
    Received received;
    {
        PendingFetch fetch = StartFetch(server.Url("/stall.jpg"), {.timeLimitSeconds = kLimit}, received.Sink());
        while (received.Calls() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int calls = received.Calls();
    release = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(received.Calls(), calls);
    EXPECT_EQ(BodyAsText(FetchUrl(server.Url("/ok"), {.timeLimitSeconds = kLimit})), "fine");
    EXPECT_TRUE(JoinAbandonedWorkersFor(kLimit)) << "the dropped exchange never ended";
}

// A fetch started early is not cut short for the time before anyone waited
// for it: its limit counts from the first wait.
TEST(StartFetch, TheLimitCountsFromTheFirstWait) {
    std::atomic<bool> release{false};  // before the server: its handlers read it
    RecordingServer server;
    // A first part at once, the rest once released.
    server.http().Get("/held.jpg", [&release](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("image/jpeg", [&release](size_t offset, httplib::DataSink& sink) {
            if (offset == 0) return sink.write("first", 5);
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            sink.write("rest", 4);
            sink.done();
            return true;
        });
    });
    Received received;
    PendingFetch fetch = StartFetch(server.Url("/held.jpg"), {.timeLimitSeconds = 1}, received.Sink());
    while (received.Calls() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Longer than the limit, before the first wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(fetch.Ended());
    EXPECT_FALSE(fetch.WaitFor(0.05)) << "the limit runs from here";
    release = true;
    EXPECT_TRUE(fetch.Wait());
    EXPECT_TRUE(fetch.Ended());
    EXPECT_EQ(received.Bytes(), "firstrest");
}

// The answer's status, for the caller to tell a refusal from a picture.
TEST(StartFetch, GivesTheStatusOfTheAnswer) {
    RecordingServer server;
    for (const int status : {200, 404, 429, 503}) server.Serve("/" + std::to_string(status), "body", status);
    for (const int status : {200, 404, 429, 503}) {
        Received received;
        PendingFetch fetch = StartFetch(server.Url("/" + std::to_string(status)), {.timeLimitSeconds = kLimit},
                                        received.Sink());
        EXPECT_TRUE(fetch.WaitFor(kLimit));
        EXPECT_TRUE(fetch.Wait()) << status;
        EXPECT_EQ(fetch.Status(), status);
        EXPECT_EQ(received.Bytes(), "body");
    }
    const fetchtest::RefusedPort refused;
    Received nothing;
    PendingFetch fetch = StartFetch(refused.Url("/"), {.timeLimitSeconds = kLimit}, nothing.Sink());
    EXPECT_FALSE(fetch.Wait());
    EXPECT_EQ(fetch.Status(), 0);
}

// A sink that blocks (a disk that stalls) holds up its own fetch alone: the
// others finish meanwhile, and the blocked one, paused while its pieces
// wait, resumes and brings its whole body once the sink goes on.
TEST(StartFetch, ASinkThatBlocksHoldsUpOnlyItsOwnFetch) {
    RecordingServer server;
    Text big;
    for (int i = 0; big.size() < 6 * 1024 * 1024; ++i) big += std::to_string(i) + ",";
    server.Serve("/big.jpg", big);
    for (const char* path : {"/a.jpg", "/b.jpg", "/c.jpg"}) server.Serve(path, Text(300000, path[1]));

    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    Text stalledBytes;
    const BodySink stalling = [&](const std::uint8_t* data, size_t size) {
        std::unique_lock<std::mutex> lock(mutex);
        if (!entered) {
            entered = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        }
        stalledBytes.append(reinterpret_cast<const char*>(data), size);
        return true;
    };
    PendingFetch stalled = StartFetch(server.Url("/big.jpg"), {.timeLimitSeconds = kLimit}, stalling);
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return entered; });
    }
    Received done[3];
    std::vector<PendingFetch> fetches;
    int i = 0;
    for (const char* path : {"/a.jpg", "/b.jpg", "/c.jpg"})
        fetches.push_back(StartFetch(server.Url(path), {.timeLimitSeconds = 5}, done[i++].Sink()));
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(fetches[k].Wait()) << "status " << fetches[k].Status() << " k " << k;
        EXPECT_EQ(done[k].Bytes().size(), 300000u);
    }
    EXPECT_FALSE(stalled.Ended()) << "its sink is still held";
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    EXPECT_TRUE(stalled.Wait());
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(stalledBytes == big) << stalledBytes.size() << " of " << big.size() << " bytes";
}

}  // namespace
