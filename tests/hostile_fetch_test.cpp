// FetchUrl against servers that misbehave: every fetch comes back by its
// time limit with an empty body, lets go of the connection, keeps its memory
// bounded, and the fetch after it works.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fetch/fetch_stream.h"
#include "fetch/fetch_url.h"
#include "fetch/inet_calls.h"
#include "hostile_servers.h"

using namespace hostile;

namespace {

using Clock = std::chrono::steady_clock;

// Room for a loaded machine (and a sanitizer build) around every deadline.
constexpr double kSlack = 5;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

Bytes Fetch(const std::string& url, double limit, const Text& cookies = Text()) {
    return FetchUrl(url, {.timeLimitSeconds = limit, .cookies = cookies});
}

// A picture served the ordinary way, fetched right after the hostile one.
class HostileFetch : public ::testing::Test {
protected:
    void SetUp() override { site.Serve("/good.jpg", std::string(good.begin(), good.end())); }
    void TearDown() override { inet_calls::KestrixInetSetBodyLimit(0); }
    void ExpectNextFetchWorks() { EXPECT_EQ(Fetch(site.Url("/good.jpg"), 10), good); }

    Site site;
    const Bytes good = Picture(kPictureSize, 1);
};

struct Stalling {
    const char* name;
    ScriptedServer::Behaviour behaviour;
};
void PrintTo(const Stalling& c, std::ostream* out) { *out << c.name; }

class StallingServer : public HostileFetch, public ::testing::WithParamInterface<Stalling> {};

// The fetch returns at its limit and the worker it abandoned hangs up soon
// after, so it holds neither a connection nor a thread for long.
TEST_P(StallingServer, EndsAtTheLimitAndHangsUp) {
    constexpr double kLimit = 2;
    ScriptedServer server(GetParam().behaviour);
    const auto start = Clock::now();
    EXPECT_TRUE(Fetch(server.Url("/slow.jpg"), kLimit).empty());
    const double took = SecondsSince(start);
    EXPECT_GE(took, kLimit - 0.1);
    EXPECT_LT(took, kLimit + kSlack);
    EXPECT_TRUE(server.FirstPeerClosed(kSlack)) << "the abandoned worker kept the connection";
    ExpectNextFetchWorks();
}

INSTANTIATE_TEST_SUITE_P(Hostile, StallingServer,
                         ::testing::Values(Stalling{"NeverAnswers", NeverAnswer},
                                           Stalling{"TricklesAByteASecond", TrickleByteASecond}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Failing {
    const char* name;
    ScriptedServer::Behaviour behaviour;
    uint64_t bodyLimit;       // 0: the layer's own 256 MiB
    long long mostSent;       // what the server may get out before the fetch gives up
};
void PrintTo(const Failing& c, std::ostream* out) { *out << c.name; }

class FailingServer : public HostileFetch, public ::testing::WithParamInterface<Failing> {};

constexpr long long kMiB = 1024 * 1024;
// Loopback socket buffers hold a few MiB that the client never reads.
constexpr long long kBuffered = 16 * kMiB;

// These fail on their own, well before the limit, and never make the fetch
// hold more than the body limit.
TEST_P(FailingServer, EndsEarlyWithAnEmptyBody) {
    constexpr double kLimit = 20;
    inet_calls::KestrixInetSetBodyLimit(GetParam().bodyLimit);
    ScriptedServer server(GetParam().behaviour);
    const auto start = Clock::now();
    EXPECT_TRUE(Fetch(server.Url("/bad.jpg"), kLimit).empty());
    EXPECT_LT(SecondsSince(start), kLimit) << "ended by the timer, not by the failure";
    ASSERT_TRUE(server.FirstPeerClosed(kSlack));
    EXPECT_LE(server.Connections()[0].sent, GetParam().mostSent);
    inet_calls::KestrixInetSetBodyLimit(0);
    ExpectNextFetchWorks();
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, FailingServer,
    ::testing::Values(
        Failing{"ClosesMidBody", CloseMidBody, 0, kBuffered},
        // The lower limit stands in for the 256 MiB one, which the same check enforces.
        Failing{"EndlessBodyStopsAtTheBodyLimit", EndlessBody, 8 * kMiB, 8 * kMiB + kBuffered},
        // A length beyond 256 MiB is refused before any of the body is taken in.
        Failing{"DeclaredLengthBeyondTheBodyLimit", HugeDeclaredBody, 0, kBuffered},
        Failing{"MegabyteOfHeaders", MegabyteOfHeaders, 0, 2 * kMiB + kBuffered},
        // Which one is right is unknown: a truncated picture must not be kept.
        Failing{"DisagreeingContentLengths", TwoContentLengths, 0, kBuffered}),
    [](const auto& info) { return std::string(info.param.name); });

// Resident memory is measured from a fresh peak: what the test adds to it.
class MemoryBound : public HostileFetch {
protected:
    void SetUp() override {
        HostileFetch::SetUp();
        if (UnderSanitizer()) GTEST_SKIP() << "resident memory is the sanitizer's here";
        if (!ResetPeakResident()) GTEST_SKIP() << "the peak cannot be reset here";
        before = ResidentBytes();
    }
    long long Added() const { return PeakResidentBytes() - before; }
    long long before = 0;
};

TEST_F(MemoryBound, EndlessBodyMemoryStaysNearTheBodyLimit) {
    inet_calls::KestrixInetSetBodyLimit(32 * kMiB);
    ScriptedServer server(EndlessBody);
    EXPECT_TRUE(Fetch(server.Url("/endless.jpg"), 20).empty());
    // The body is held in pieces while it comes in and let go on failure.
    EXPECT_LT(Added(), 3 * 32 * kMiB);
}

// A page sent a byte per chunk costs what its size costs, not what its
// chunks do (each used to be held on its own, at about 58 bytes a byte).
TEST_F(MemoryBound, PageInOneByteChunksCostsTwiceItsSizeAtMost) {
    ScriptedServer server(OneByteChunks);
    const Bytes body = Fetch(server.Url("/page.html"), 60);
    EXPECT_EQ(body.size(), kOneByteChunksSize);
    EXPECT_LT(Added(), static_cast<long long>(2 * kOneByteChunksSize) + 64 * kMiB);
}

// Four large downloads in flight at once hold none of their bodies.
TEST_F(MemoryBound, StreamedDownloadsHoldASmallFixedAmountEach) {
    ScriptedServer server(LargeBody);
    std::atomic<size_t> received[4] = {};
    std::vector<PendingFetch> fetches;
    for (int i = 0; i < 4; ++i) {
        fetches.push_back(StartFetch(server.Url("/big" + std::to_string(i) + ".jpg"), {.timeLimitSeconds = 60},
                                     [&count = received[i]](const std::uint8_t*, size_t size) {
                                         count += size;
                                         return true;
                                     }));
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(fetches[i].Wait());
        EXPECT_EQ(received[i].load(), kLargeBodySize);
    }
    EXPECT_LT(Added(), static_cast<long long>(kLargeBodySize));
}

struct RedirectCase {
    const char* name;
    std::string location;  // "{SITE}" stands for the site, "{FTP}" for a listener
    bool delivers;
};
void PrintTo(const RedirectCase& c, std::ostream* out) { *out << c.name; }

class Redirects : public HostileFetch, public ::testing::WithParamInterface<RedirectCase> {};

// Redirects go to http and https only, and not forever; a short chain of
// them is followed as usual.
TEST_P(Redirects, OnlyWebRedirectsAreFollowed) {
    ScriptedServer ftp(NeverAnswer);
    std::string location = GetParam().location;
    location = ReplaceAll(location, "{SITE}", site.Url(""));
    location = ReplaceAll(location, "{FTP}", "127.0.0.1:" + std::to_string(ftp.port()));
    site.Redirect("/start", location);
    site.Redirect("/loop", site.Url("/loop"));
    site.Redirect("/hop1", site.Url("/hop2"));
    site.Redirect("/hop2", site.Url("/good.jpg"));

    const auto start = Clock::now();
    const Bytes body = Fetch(site.Url("/start"), 10);
    EXPECT_LT(SecondsSince(start), 10);
    if (GetParam().delivers) {
        EXPECT_EQ(body, good);
    } else {
        EXPECT_TRUE(body.empty());
    }
    EXPECT_LE(site.Targets().size(), 11u) << "more than ten redirects followed";
    EXPECT_TRUE(ftp.Connections().empty()) << "an ftp address was reached";
    ExpectNextFetchWorks();
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, Redirects,
    ::testing::Values(RedirectCase{"ShortChain", "{SITE}/hop1", true},
                      RedirectCase{"Loop", "{SITE}/loop", false},
                      RedirectCase{"ToFile", "file:///etc/passwd", false},
                      RedirectCase{"ToFtp", "ftp://{FTP}/pub/file.jpg", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Every Set-Cookie line goes to the cookie store, with cookies in use or
// not, and that must not take the fetch past its limit.
TEST_F(HostileFetch, ThousandsOfSetCookieLines) {
    constexpr double kLimit = 5;
    for (const Text cookies : {"", "session=1"}) {
        SCOPED_TRACE("cookies: " + cookies);
        inet_calls::KestrixInetClearCookies();
        ScriptedServer server(ThousandsOfCookies);
        Text headers;
        const auto start = Clock::now();
        const Bytes body = FetchUrl(server.Url("/cookies.jpg"),
                                    {.timeLimitSeconds = kLimit, .responseHeaders = &headers, .cookies = cookies});
        EXPECT_LT(SecondsSince(start), kLimit);
        EXPECT_EQ(body, Picture(kPictureSize, 9));
        EXPECT_EQ(SplitCount(headers, "Set-Cookie: "), kCookieLines + 1);
    }
    ExpectNextFetchWorks();
}

// Name look-ups that hang: a fetch of a name ends at its limit, and the
// worker it gave up on ends soon after instead of waiting for the look-up,
// so a program can end when its runs have. It runs in a network and mount
// namespace of its own whose only name server takes questions and never
// answers.
constexpr const char* kInsideNamespace = "KESTRIX_HUNG_LOOKUP_INSIDE";

bool BringLoopbackUp() {
    const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    const bool up = socket >= 0 && ioctl(socket, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ioctl(socket, SIOCSIFFLAGS, &request) == 0);
    if (socket >= 0) close(socket);
    return up;
}

// A name server on 127.0.0.1:53 that never answers, and the only one named.
bool MuteNameServer(int& socket) {
    socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket < 0 || bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    char conf[] = "/tmp/kestrix-resolv-XXXXXX";
    const int file = mkstemp(conf);
    const char text[] = "nameserver 127.0.0.1\noptions timeout:5 attempts:3\n";
    const bool written = file >= 0 && write(file, text, sizeof text - 1) == static_cast<ssize_t>(sizeof text - 1);
    if (file >= 0) close(file);
    const bool mounted = written && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                         mount(conf, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    unlink(conf);
    return mounted;
}

TEST(HungNameLookups, GivenUpWorkersEndWithoutWaitingForTheLookUp) {
    if (!std::getenv(kInsideNamespace)) {
        char self[PATH_MAX] = {};
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
        const Text command = Text(kInsideNamespace) + "=1 unshare -n -m '" + self +
                             "' --gtest_filter=HungNameLookups.* > /dev/null 2>&1";
        if (std::system("unshare -n -m true > /dev/null 2>&1") != 0)
            GTEST_SKIP() << "namespaces cannot be made here";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run inside the namespace failed";
        return;
    }
    int nameServer = -1;
    ASSERT_TRUE(BringLoopbackUp());
    ASSERT_TRUE(MuteNameServer(nameServer));
    const auto start = Clock::now();
    EXPECT_TRUE(Fetch("http://pictures.hung.example/1.jpg", 1).empty());
    EXPECT_LT(SecondsSince(start), 1 + kSlack);
    // The look-up goes on for 15 s: the worker must not wait for it.
    EXPECT_TRUE(JoinAbandonedWorkersFor(3));
    close(nameServer);
}

}  // namespace
