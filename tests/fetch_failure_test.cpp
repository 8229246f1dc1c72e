// Why a fetch failed, in libcurl's words: through FetchUrl, through the
// streamed fetch, and as the internet layer keeps it for a request.
#include <gtest/gtest.h>

#include <memory>

#include "common/text.h"
#include "fetch/fetch_stream.h"
#include "fetch/fetch_url.h"
#include "fetch/inet_calls.h"
#include "fetch_servers.h"
#include "scripted_server.h"

using fetchtest::RecordingServer;

namespace {

// Time limit in seconds for every case except "no answer", long enough that only the failure under
// test ends a fetch.
constexpr double kLimit = 10;
// Body limit set on the layer for the table run; "/over" and "/chunked" send 1025 bytes, one past
// it.
constexpr uint64_t kBodyLimit = 1024;

// One row of the table: the reason is checked only as a prefix, because some reasons go on with
// details such as the port, while the kind must match whole and is empty when the fetch succeeds.
struct FailureCase {
    const char* name;
    Text url;
    double limitSeconds;
    Text reasonStart;  // the reason begins with it; empty: no failure
    Text kind;
};

// Only the failure part of the whole-body fetch's result is checked; the body itself is ignored.
FetchFailure ByFetchUrl(const FailureCase& c) {
    return FetchWithFailure(c.url, {.timeLimitSeconds = c.limitSeconds}).failure;
}

// The sink accepts every block, so the fetch never stops on its own account; Failure is read only
// after Wait returns.
FetchFailure ByStreamedFetch(const FailureCase& c) {
    PendingFetch fetch = StartFetch(c.url, {.timeLimitSeconds = c.limitSeconds},
                                    [](const std::uint8_t*, size_t) { return true; });
    fetch.Wait();
    return fetch.Failure();
}

// Every failure a run meets, both ways of fetching: what happened exactly,
// and the kind the summary counts it under.
TEST(FetchFailures, EachTellsWhyInCurlsWords) {
    RecordingServer server;
    server.Serve("/ok", "fine");
    server.Serve("/over", Text(kBodyLimit + 1, 'o'));
    // No length is announced here, so the limit has to trip while the body streams rather than
    // from a declared size.
    server.http().Get("/chunked", [](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
            return sink.write(Text(kBodyLimit + 1, 'c').data(), kBodyLimit + 1);
        });
    });
    // The server presents the test certificate, and no CA file is trusted in this test, so the
    // check is expected to refuse it.
    RecordingServer secure(fetchtest::TestTlsFiles());
    secure.Serve("/ok", "fine");
    const fetchtest::RefusedPort refused;
    const fetchtest::ScriptedServer silent(fetchtest::NeverAnswer);
    const Text refusedPort = refused.Url("").substr(Text("http://127.0.0.1:").size());
    // A 404 is an answer, not a failure; the last two rows are refused before any connection and
    // report kRefusedAddressKind instead of a libcurl kind.
    const FailureCase cases[] = {
        {"answered", server.Url("/ok"), kLimit, "", ""},
        {"not found is an answer", server.Url("/missing"), kLimit, "", ""},
        {"refused port", refused.Url("/"), kLimit, "Failed to connect to 127.0.0.1 port " + refusedPort + " ",
         "Couldn't connect to server"},
        {"no answer", silent.Url("/"), 0.5, "Timeout was reached", "Timeout was reached"},
        {"untrusted certificate", secure.Url("/ok"), kLimit, "SSL certificate problem: ",
         "SSL peer certificate or SSH remote key was not OK"},
        {"unknown host", "http://nohost.invalid/", kLimit, "Could not resolve host: nohost.invalid",
         "Couldn't resolve host name"},
        {"body over the limit", server.Url("/over"), kLimit, "Maximum file size exceeded",
         "Maximum file size exceeded"},
        {"body over the limit, no length told", server.Url("/chunked"), kLimit, "Maximum file size exceeded",
         "Maximum file size exceeded"},
        {"line break in the address", server.Url("/ok\r\nX: 1"), kLimit,
         "URL rejected: Malformed input to a URL function", kRefusedAddressKind},
        {"port out of range", "http://127.0.0.1:70000/", kLimit,
         "URL rejected: Port number was not a decimal number between 0 and 65535", kRefusedAddressKind},
    };
    // Set once so both ways of fetching meet the same 1024-byte limit; it is set back to 0 after
    // the loops.
    inet_calls::KestrixInetSetBodyLimit(kBodyLimit);
    // Every case runs through both ways, so 10 rows give 20 fetches.
    for (const auto& fetch : {&ByFetchUrl, &ByStreamedFetch}) {
        for (const FailureCase& c : cases) {
            SCOPED_TRACE(Text(c.name) + (fetch == &ByFetchUrl ? " (FetchUrl)" : " (streamed)"));
            const FetchFailure failure = fetch(c);
            // With an empty expected start both sides are empty and this passes; the next check
            // then demands that nothing failed.
            EXPECT_EQ(failure.reason.substr(0, c.reasonStart.size()), c.reasonStart) << failure.reason;
            EXPECT_EQ(failure.failed(), !c.reasonStart.empty()) << failure.reason;
            EXPECT_EQ(failure.kind, c.kind);
        }
    }
    inet_calls::KestrixInetSetBodyLimit(0);
    // The "no answer" rows leave workers that gave up; this waits up to 30 seconds for all of them
    // to end.
    EXPECT_TRUE(JoinAbandonedWorkersFor(30));
}

// Closes each handle at scope end: request first, then connection, then session, in reverse order
// of declaration.
struct HandleCloser {
    void operator()(void* handle) const { inet_calls::InternetCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The layer's own text of `level` for the request; "(none)" when it has none.
Text Query(HINTERNET request, DWORD level) {
    char text[512];
    // The size goes in as the buffer's capacity, and the text returned is cut to the size that
    // comes back.
    DWORD size = sizeof text;
    if (!inet_calls::HttpQueryInfoA(request, level, text, &size, nullptr)) return "(none)";
    return Text(text, size);
}

// The reason belongs to the request's last exchange: one that succeeds
// after a failure leaves none behind.
TEST(FetchFailures, TheLayerKeepsTheLastExchangesReason) {
    RecordingServer server;
    server.Serve("/over", Text(kBodyLimit + 1, 'o'));
    const Handle session(inet_calls::InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
    const Handle connection(inet_calls::InternetConnectA(session.get(), "127.0.0.1",
                                                   static_cast<INTERNET_PORT>(server.port()), nullptr,
                                                   nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    const Handle request(inet_calls::HttpOpenRequestA(connection.get(), nullptr, "/over", nullptr, nullptr,
                                                nullptr, INTERNET_FLAG_NO_COOKIES, 0));
    // Asserted, since every later call uses the request handle.
    ASSERT_TRUE(request);
    // Before any send, the request carries no reason.
    EXPECT_EQ(Query(request.get(), HTTP_QUERY_KESTRIX_FAILURE), "(none)");

    inet_calls::KestrixInetSetBodyLimit(kBodyLimit);
    // The 1025-byte body exceeds the 1024-byte limit, so the send fails.
    EXPECT_FALSE(inet_calls::HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0));
    EXPECT_EQ(Query(request.get(), HTTP_QUERY_KESTRIX_FAILURE), "Maximum file size exceeded");
    EXPECT_EQ(Query(request.get(), HTTP_QUERY_KESTRIX_FAILURE_KIND), "Maximum file size exceeded");

    inet_calls::KestrixInetSetBodyLimit(0);
    // The same request is sent again with the limit lifted; this success clears the reason kept
    // from the failure.
    EXPECT_TRUE(inet_calls::HttpSendRequestA(request.get(), nullptr, 0, nullptr, 0));
    EXPECT_EQ(Query(request.get(), HTTP_QUERY_KESTRIX_FAILURE), "(none)");
    EXPECT_EQ(Query(request.get(), HTTP_QUERY_KESTRIX_FAILURE_KIND), "(none)");
}

}  // namespace
