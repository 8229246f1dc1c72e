// The internet layer can be unloaded and loaded again, and its engine ends
// when the layer is unloaded or at exit: every exchange still under way
// fails and its caller returns, and nothing the layer opened stays open.
// Each case runs in a process of its own (a death test's), one in which
// nothing loaded the layer before. A shutdown that hangs is caught by the
// test run's time limit.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fetch/inet_binder.h"
#include "fetch/inet_calls.h"
#include "fetch_servers.h"
#include "scripted_server.h"

namespace {

// The layer's calls a test makes, from the program's binder or bound from
// one loading of the layer.
struct Calls {
    decltype(&::InternetOpenA) open;
    decltype(&::InternetConnectA) connect;
    decltype(&::HttpOpenRequestA) openRequest;
    decltype(&::KestrixInetSetBodySink) setSink;
    decltype(&::HttpSendRequestA) send;
    decltype(&::InternetCloseHandle) close;
};

const Calls kBinderCalls{&inet_calls::InternetOpenA,         &inet_calls::InternetConnectA,
                         &inet_calls::HttpOpenRequestA,      &inet_calls::KestrixInetSetBodySink,
                         &inet_calls::HttpSendRequestA,      &inet_calls::InternetCloseHandle};

template <typename Call>
Call Bound(void* library, const char* name) {
    return reinterpret_cast<Call>(BindOrDie(library, name, kInetLibraryName));
}

Calls BoundCalls(void* library) {
    return {Bound<decltype(Calls::open)>(library, "InternetOpenA"),
            Bound<decltype(Calls::connect)>(library, "InternetConnectA"),
            Bound<decltype(Calls::openRequest)>(library, "HttpOpenRequestA"),
            Bound<decltype(Calls::setSink)>(library, "KestrixInetSetBodySink"),
            Bound<decltype(Calls::send)>(library, "HttpSendRequestA"),
            Bound<decltype(Calls::close)>(library, "InternetCloseHandle")};
}

BOOL TakeBody(void*, const void*, DWORD) { return 1; }

// One GET of /page from 127.0.0.1:port, its body kept or, when `streamed`,
// handed to a sink; true when the exchange succeeded.
bool Get(const Calls& calls, int port, bool streamed) {
    HINTERNET session = calls.open("test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET connection = calls.connect(session, "127.0.0.1", static_cast<INTERNET_PORT>(port), nullptr,
                                         nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET request = calls.openRequest(connection, "GET", "/page", nullptr, nullptr, nullptr, 0, 0);
    if (streamed) calls.setSink(request, &TakeBody, nullptr);
    const bool sent = calls.send(request, nullptr, 0, nullptr, 0);
    for (HINTERNET handle : {request, connection, session}) calls.close(handle);
    return sent;
}

// The open descriptors of the process, but for the server's own ends of
// connections to `serverPort`, which it closes in its own time.
std::set<int> ClientDescriptors(int serverPort) {
    std::set<int> open;
    for (int descriptor = 0; descriptor < 4096; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) == -1) continue;
        sockaddr_in local{};
        socklen_t size = sizeof local;
        const bool serverEnd = getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &size) == 0 &&
                               local.sin_family == AF_INET && ntohs(local.sin_port) == serverPort;
        if (!serverEnd) open.insert(descriptor);
    }
    return open;
}

// Loads the layer, makes an exchange (the engine starts, a connection
// stays in its cache) and unloads it; twice. What went wrong, or nothing.
std::string UnloadAndLoadAgain() {
    fetchtest::RecordingServer server;
    server.Serve("/page", "here");
    const std::set<int> before = ClientDescriptors(server.port());
    const std::string path = InetLibraryCandidates().front();
    for (int round = 0; round < 2; ++round) {
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) return "the layer did not load";
        const bool got = Get(BoundCalls(library), server.port(), round == 1);
        dlclose(library);
        if (!got) return "the exchange failed";
        if (dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) return "the layer stayed loaded";
        if (ClientDescriptors(server.port()) != before) return "the layer left descriptors open";
    }
    return std::string();
}

[[noreturn]] void ExitWith(const std::string& problem, const char* success) {
    std::fprintf(stderr, "%s\n", problem.empty() ? success : problem.c_str());
    std::exit(problem.empty() ? 0 : 1);
}

TEST(LayerShutdownDeathTest, UnloadingEndsTheEngineAndClosesWhatItOpened) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitWith(UnloadAndLoadAgain(), "unloaded twice"), ::testing::ExitedWithCode(0),
                "unloaded twice");
}

// As many as the layer opens connections to one host: all are sent at once.
constexpr int kInFlight = 4;

// Exchanges sent to a server that never answers, each on a thread of its
// own, with no time limit: only the engine's end makes them return.
struct InFlight {
    fetchtest::ScriptedServer server{fetchtest::NeverAnswer};
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
};
InFlight* inFlight = nullptr;

// Registered before the layer is first used, so it runs at exit after the
// engine ended.
void ReportInFlight() {
    for (std::thread& thread : inFlight->threads) thread.join();
    const int failed = inFlight->failed;
    delete inFlight;
    std::fprintf(stderr, "%d of %d exchanges failed\n", failed, kInFlight);
    if (failed != kInFlight) _exit(1);
}

[[noreturn]] void ExitWithExchangesInFlight() {
    std::atexit(&ReportInFlight);
    inFlight = new InFlight;
    for (int n = 0; n < kInFlight; ++n) {
        inFlight->threads.emplace_back([port = inFlight->server.port(), streamed = n % 2 == 1] {
            if (!Get(kBinderCalls, port, streamed)) ++inFlight->failed;
        });
    }
    if (!inFlight->server.WaitForRequestStarts(kInFlight)) std::_Exit(2);
    std::exit(0);
}

TEST(LayerShutdownDeathTest, ExitFailsEveryExchangeUnderWay) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string all = std::to_string(kInFlight);
    EXPECT_EXIT(ExitWithExchangesInFlight(), ::testing::ExitedWithCode(0),
                all + " of " + all + " exchanges failed");
}

}  // namespace
