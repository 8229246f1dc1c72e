// What a loopback server receives for each kind of call, and what comes back.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "common/text.h"
#include "fetch/fetch_url.h"
#include "fetch/inet_calls.h"
#include "fetch_servers.h"

using fetchtest::LoopbackProxy;
using fetchtest::RawServer;
using fetchtest::RecordingServer;
using fetchtest::SeenRequest;

namespace {

// Time limit in seconds, passed as timeLimitSeconds to every fetch that sets one.
constexpr double kLimit = 10;
const Text kAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
const Text kAccept =
    "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

using HeaderList = std::vector<std::pair<Text, Text>>;

// Names in lower case, sorted by name, lines of one name in the order sent:
// the form in which the server hands them over.
HeaderList Normalised(HeaderList headers) {
    // Names are lowered so that "accept" and "Accept" compare equal, as the server reports them in
    // lower case.
    for (auto& [name, value] : headers)
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // stable_sort keeps lines of one name in the order they were sent. The two Content-Length
    // lines of PostAddsSecondContentLength are therefore compared in order and not merely as a
    // set.
    std::stable_sort(headers.begin(), headers.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return headers;
}

// The buffer holds four characters per started group of three bytes, plus one for the terminating
// zero that EVP_EncodeBlock writes. For 7 bytes that is 4*3+1 = 13, of which 12 are characters.
Text Base64(const Text& text) {
    Text out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    // Trims the buffer to the returned length, which drops the terminating zero.
    out.resize(static_cast<size_t>(length));
    return out;
}

// "Name: value\r\n" lines; {URL} stands for the address fetched.
HeaderList ParseLines(const Text& lines, const Text& url) {
    // Every line, the last one too, must end in "\r\n" and contain ": ". Otherwise find returns
    // npos and the loop cannot advance to the next line.
    HeaderList headers;
    // "{URL}" is replaced first, so a Referer expectation can name the address fetched, which is
    // only known at run time.
    const Text text = ReplaceAll(lines, "{URL}", url);
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t end = text.find("\r\n", begin);
        const Text line = text.substr(begin, end - begin);
        const size_t colon = line.find(": ");
        headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        begin = end + 2;
    }
    return headers;
}

// A single request scenario: what is passed to FetchUrl, the request line method the server should
// see, and the header lines expected.
struct HeaderCase {
    const char* name;
    Text method;
    Text extraHeaders;
    Text data;
    Text cookies;
    Text wireMethod;
    Text expectedLines;  // besides Host and User-Agent
};

// googletest prints a parameter with this function, so a failing case is shown by its name and not
// as a dump of raw bytes.
void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }

// These three lines are added to every request unless the caller's own extra header lines already
// contain the header name.
const Text kDefaults = "Accept: " + kAccept + "\r\nReferer: {URL}\r\nAccept-Language: zh-cn\r\n";

class HeaderTextTest : public ::testing::TestWithParam<HeaderCase> {
protected:
    void SetUp() override {
        // The cookie store is cleared so that a cookie left by an earlier test is not sent and
        // does not spoil the Cookie expectation.
        inet_calls::KestrixInetClearCookies();
        server.Serve("/page", "served");
    }
    RecordingServer server;
};

// The positional form of FetchUrl is used, with the three empty texts and nullptr left at empty.
// Only method, extra headers, data, the time limit and cookies vary between cases.
TEST_P(HeaderTextTest, ServerSeesTheRequestTheCallAsksFor) {
    const HeaderCase& c = GetParam();
    const Text url = server.Url("/page");
    EXPECT_EQ(BodyAsText(FetchUrl(url, c.method, "", "", "", c.extraHeaders, c.data, kLimit, nullptr,
                                  c.cookies)),
              "served");
    const std::vector<SeenRequest> seen = server.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, c.wireMethod);
    EXPECT_EQ(seen[0].target, "/page");
    EXPECT_EQ(seen[0].version, "HTTP/1.1");
    // Host and User-Agent go out on every request, so they are appended here and not repeated in
    // each case.
    HeaderList expected = ParseLines(c.expectedLines, url);
    expected.emplace_back("Host", "127.0.0.1:" + std::to_string(server.port()));
    expected.emplace_back("User-Agent", kAgent);
    EXPECT_EQ(Normalised(seen[0].headers), Normalised(expected));
    // A body is expected only for POST. An explicit or implied GET drops the data, as
    // ExplicitGetIgnoresData shows.
    EXPECT_EQ(seen[0].body, c.method == "POST" ? c.data : "");
}

// The lambda names each instance after its case. Those names must stay unique and contain only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Calls, HeaderTextTest,
    ::testing::Values(
        HeaderCase{"AddressAlone", "", "", "", "", "GET", kDefaults},
        HeaderCase{"ExplicitGetIgnoresData", "GET", "", "x=1", "", "GET", kDefaults},
        HeaderCase{"AcceptInOtherCaseSuppressesDefault", "", "accept: text/html\r\n", "", "", "GET",
                   "accept: text/html\r\nReferer: {URL}\r\nAccept-Language: zh-cn\r\n"},
        // The key is searched anywhere, so X-Accept counts as an Accept line,
        // and no Accept line at all is sent.
        HeaderCase{"LongerNameEndingInKeySuppressesDefault", "", "X-Accept: 1\r\n", "", "", "GET",
                   "X-Accept: 1\r\nReferer: {URL}\r\nAccept-Language: zh-cn\r\n"},
        HeaderCase{"GivenRefererAndLanguageWin", "",
                   "Referer: http://elsewhere/\r\nAccept-Language: en\r\n", "", "", "GET",
                   "Referer: http://elsewhere/\r\nAccept-Language: en\r\nAccept: " + kAccept + "\r\n"},
        HeaderCase{"PostWithData", "POST", "", "a=1&b=2", "", "POST",
                   kDefaults + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n"},
        HeaderCase{"PostKeepsGivenContentType", "POST", "Content-Type: text/plain\r\n", "a b", "",
                   "POST", "Content-Type: text/plain\r\n" + kDefaults + "Content-Length: 3\r\n"},
        HeaderCase{"PostAddsSecondContentLength", "POST", "Content-Length: 3\r\n", "a=1", "", "POST",
                   "Content-Length: 3\r\n" + kDefaults +
                       "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n"},
        HeaderCase{"PostOfSpacesIsData", "POST", "", "  ", "", "POST",
                   kDefaults + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 2\r\n"},
        // No defaults of ours; the zero length is the library's framing.
        HeaderCase{"PostWithoutData", "POST", "", "", "", "POST", kDefaults + "Content-Length: 0\r\n"},
        HeaderCase{"Cookies", "", "", "", "a=1; b=2", "GET", kDefaults + "Cookie: a=1; b=2\r\n"},
        HeaderCase{"BlankCookiesAreNone", "", "", "", "   ", "GET", kDefaults},
        HeaderCase{"EverythingAtOnce", "POST", "X-Extra: yes\r\n", "q=2", "k=v", "POST",
                   "X-Extra: yes\r\n" + kDefaults +
                       "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n"
                       "Cookie: k=v\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole request, byte for byte, for methods written in lower case: they
// are sent as written and take the GET and POST branches.
TEST(ExchangeTest, LowerCaseMethodsTakeTheirBranch) {
    // RawServer is used because it keeps each request exactly as received, so header order and
    // letter case can be checked.
    RawServer server;
    const Text url = server.Url("/m");
    const Text common = "Host: 127.0.0.1:" + url.substr(17, url.find('/', 7) - 17) +
                        "\r\nUser-Agent: " + kAgent + "\r\nAccept: " + kAccept + "\r\nReferer: " + url +
                        "\r\nAccept-Language: zh-cn\r\n";
    // The lower-case method "get" still ignores the data: the request ends at the blank line and
    // has no body.
    EXPECT_EQ(BodyAsText(FetchUrl(url, {.method = "get", .data = "ignored", .timeLimitSeconds = kLimit})), "ok");
    EXPECT_EQ(BodyAsText(FetchUrl(url, {.method = "pOsT", .data = "a=1", .timeLimitSeconds = kLimit})), "ok");
    const std::vector<Text> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The expected bytes fix the order: Host, User-Agent, Accept, Referer, Accept-Language, then
    // for POST Content-Type, Content-Length, the blank line and the data.
    EXPECT_EQ(requests[0], "get /m HTTP/1.1\r\n" + common + "\r\n");
    EXPECT_EQ(requests[1], "pOsT /m HTTP/1.1\r\n" + common +
                               "Content-Type: application/x-www-form-urlencoded\r\n"
                               "Content-Length: 3\r\n\r\na=1");
}

TEST(ExchangeTest, OtherMethodsAreRefusedWithoutARequest) {
    RecordingServer server;
    server.Serve("/x", "body");
    // Each method outside GET and POST returns empty bytes, and the check at 349 confirms the
    // server received nothing for any of them.
    for (const char* method : {"PUT", "HEAD", "DELETE", "GETX"}) {
        EXPECT_TRUE(FetchUrl(server.Url("/x"), {.method = method, .timeLimitSeconds = kLimit}).empty()) << method;
    }
    EXPECT_TRUE(server.Seen().empty());
}

TEST(ExchangeTest, ProxyCarriesTheRequest) {
    RecordingServer origin;
    origin.Serve("/via", "from origin");
    LoopbackProxy proxy;
    EXPECT_EQ(BodyAsText(FetchUrl(origin.Url("/via"), {.proxy = proxy.Address(), .timeLimitSeconds = kLimit})),
              "from origin");
    ASSERT_EQ(proxy.Seen().size(), 1u);
    // Through a proxy the request target is the full absolute address rather than just the path.
    EXPECT_EQ(proxy.Seen()[0].target, origin.Url("/via"));
    ASSERT_EQ(origin.Seen().size(), 1u);
    // The Referer the origin receives is still the address fetched, not the proxy's address.
    EXPECT_EQ(origin.Seen()[0].Values("Referer"), std::vector<Text>{origin.Url("/via")});

    // Spaces only: direct.
    EXPECT_EQ(BodyAsText(FetchUrl(origin.Url("/via"), {.proxy = "   ", .timeLimitSeconds = kLimit})), "from origin");
    // A proxy text of only spaces counts as none: the proxy's count stays at 1 while the origin's
    // count rises to 2.
    EXPECT_EQ(proxy.Seen().size(), 1u);
    EXPECT_EQ(origin.Seen().size(), 2u);
}

// A proxy is one address, whatever its password holds: the user and
// password reach the proxy whole, percent-encoded ones decoded.
TEST(ExchangeTest, AProxyIsTakenWhole) {
    RecordingServer origin;
    origin.Serve("/via", "from origin");
    LoopbackProxy proxy;
    const Text at = "@" + proxy.Address();
    // Each proxy text is paired with the user:password pair that should reach the proxy. The cases
    // include semicolons, spaces, a missing scheme, %3B decoded to ";", and surrounding spaces
    // that are trimmed.
    const struct {
        Text proxy;
        Text credentials;
    } cases[] = {
        {"http://u:pa;ss" + at, "u:pa;ss"},
        {"http://u:pa ss" + at, "u:pa ss"},
        {"http://u;v:a; ;b" + at, "u;v:a; ;b"},
        {"u:pa;ss" + at, "u:pa;ss"},
        {"http://u:pa%3Bss" + at, "u:pa;ss"},
        {"  http://u:pass" + at + "  ", "u:pass"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proxy);
        // All cases share one proxy, so each case checks for exactly one new request rather than a
        // total count.
        const size_t before = proxy.Seen().size();
        EXPECT_EQ(BodyAsText(FetchUrl(origin.Url("/via"), {.proxy = c.proxy, .timeLimitSeconds = kLimit})),
                  "from origin");
        ASSERT_EQ(proxy.Seen().size(), before + 1);
        // The credentials must arrive as a single Basic Proxy-Authorization value built from the
        // full user:password text.
        EXPECT_EQ(proxy.Seen().back().Values("Proxy-Authorization"),
                  std::vector<Text>{"Basic " + Base64(c.credentials)});
    }
}

// A proxy address may name its kind: http:// as without one, socks5h://
// spoken as SOCKS (its greeting starts with version byte 5).
TEST(ExchangeTest, AProxyKeepsTheSchemeItIsGivenWith) {
    RecordingServer origin;
    origin.Serve("/via", "from origin");
    LoopbackProxy proxy;
    EXPECT_EQ(BodyAsText(FetchUrl(origin.Url("/via"), {.proxy = "http://" + proxy.Address(), .timeLimitSeconds = kLimit})),
              "from origin");
    EXPECT_EQ(proxy.Seen().size(), 1u);

    RawServer socks;
    const Text socksAddress = socks.Url("").substr(7);
    // The fetch is expected to return empty, and the one-second limit keeps the failed exchange
    // short.
    EXPECT_TRUE(FetchUrl(origin.Url("/via"), {.proxy = "socks5h://" + socksAddress, .timeLimitSeconds = 1}).empty());
    // The check waits up to 500 × 10 ms, or 5 seconds, for the greeting to be recorded, since it
    // may arrive after FetchUrl has already returned.
    for (int i = 0; i < 500 && socks.Requests().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::vector<Text> greetings = socks.Requests();
    ASSERT_EQ(greetings.size(), 1u);
    ASSERT_FALSE(greetings[0].empty());
    // A SOCKS5 greeting starts with its version byte, 5, which shows the scheme was kept rather
    // than falling back to HTTP proxying.
    EXPECT_EQ(greetings[0][0], '\x05');
}

TEST(ExchangeTest, CredentialsGoAsBasicAuthorization) {
    RecordingServer server;
    server.Serve("/auth", "in");
    FetchUrl(server.Url("/auth"), {.userName = "user", .password = "secret", .timeLimitSeconds = kLimit});
    FetchUrl(server.Url("/auth"), {.userName = "  ", .password = "  ", .timeLimitSeconds = kLimit});
    const std::vector<SeenRequest> seen = server.Seen();
    ASSERT_EQ(seen.size(), 2u);
    // This is the fixed Basic value for user "user" and password "secret".
    EXPECT_EQ(seen[0].Values("Authorization"), std::vector<Text>{"Basic dXNlcjpzZWNyZXQ="});
    EXPECT_TRUE(seen[1].Values("Authorization").empty());
}

TEST(ExchangeTest, BodyComesBackWhateverTheStatus) {
    RecordingServer server;
    // Bodies of 404 and 500 answers come back just as a 200 body does; the status does not turn
    // them into an empty result.
    server.Serve("/missing", "not here", 404);
    server.Serve("/broken", "it broke", 500);
    server.Serve("/empty", "");
    // Passing the length keeps the embedded zero bytes. Without it the text would stop at the
    // first zero.
    const Text zeros("a\0b\0\0c", 6);
    server.Serve("/zeros", zeros);
    EXPECT_EQ(BodyAsText(FetchUrl(server.Url("/missing"))), "not here");
    EXPECT_EQ(BodyAsText(FetchUrl(server.Url("/broken"))), "it broke");
    EXPECT_EQ(FetchUrl(server.Url("/empty")), Bytes());
    EXPECT_EQ(FetchUrl(server.Url("/zeros")), ToBytes(zeros));
}

TEST(ExchangeTest, LargeBodyArrivesWhole) {
    RecordingServer server;
    Text body;
    // Counting numbers joined by commas build at least 3 MiB of text that never repeats, so a lost
    // or reordered chunk breaks the equality check.
    for (int i = 0; body.size() < 3 * 1024 * 1024; ++i) body += std::to_string(i) + ",";
    server.Serve("/large", body);
    EXPECT_EQ(FetchUrl(server.Url("/large")), ToBytes(body));
}

TEST(ExchangeTest, ResponseHeadersAreReturnedWhole) {
    RecordingServer server;
    server.http().Get("/headers", [](const httplib::Request&, httplib::Response& response) {
        // Sixty filler lines of 54 to 55 bytes each come to about 3290 bytes, which pushes the
        // header block past the 3000 bytes checked at 460.
        for (int i = 0; i < 60; ++i) response.set_header("X-Filler-" + std::to_string(i), Text(40, 'f'));
        response.set_header("X-Last", "end");
        response.set_content("b", "text/plain");
    });
    // The text starts with a non-empty value so the checks can show it was replaced and not
    // appended to.
    Text headers = "untouched";
    EXPECT_EQ(BodyAsText(FetchUrl(server.Url("/headers"), {.timeLimitSeconds = kLimit, .responseHeaders = &headers})), "b");
    EXPECT_GT(headers.size(), 3000u);
    // The returned headers start with the status line and end with exactly one "\r\n". The blank
    // line that ends the header block is not included.
    EXPECT_EQ(headers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_NE(headers.find("\r\nX-Last: end\r\n"), Text::npos);
    EXPECT_TRUE(EndsWith(headers, "\r\n"));
    EXPECT_FALSE(EndsWith(headers, "\r\n\r\n"));
}

// A link may carry line breaks or other control bytes: it must never
// become a header line of its own, so nothing is sent for it.
TEST(ExchangeTest, ControlBytesInTheAddressAreRefused) {
    RecordingServer server;
    server.Serve("/ok", "fine");
    const Text base = server.Url("");
    // The cases place CR LF, a bare LF, a tab, a NUL kept by the explicit length 5, DEL, a header
    // line placed before the scheme, and a CR inside the host.
    for (const Text& bad :
         {base + "/ok\r\nX-Injected: 1", base + "/ok\nX-Injected: 1", base + "/o\tk",
          base + Text("/ok\0x", 5), base + "/ok\x7f", Text("X-Injected: 1\r\n") + base + "/ok",
          Text("http://127.0.0.1\r\n:") + std::to_string(server.port()) + "/ok"}) {
        EXPECT_TRUE(FetchUrl(bad, {.timeLimitSeconds = kLimit}).empty());
    }
    // A clean fetch afterwards proves the server was reachable, so the single request seen at 481
    // is the only one that arrived.
    EXPECT_EQ(BodyAsText(FetchUrl(server.Url("/ok"))), "fine");
    const std::vector<SeenRequest> seen = server.Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].Values("X-Injected").empty());
}

// A port outside 1-65535 is no port: nothing is sent, not even to the
// port the number would wrap to.
TEST(ExchangeTest, PortsOutOfRangeAreRefused) {
    RecordingServer server;
    server.Serve("/p", "port");
    const Text port = std::to_string(server.port());
    // The first bad port is the real port plus 65536. Cut to 16 bits it would wrap to the live
    // port, so a request reaching the server would expose the wrap. For port 8080 that is 73616.
    for (const Text& bad : {std::to_string(server.port() + 65536), Text("0"), Text("-1"),
                            Text("99999999999")}) {
        EXPECT_TRUE(FetchUrl("http://127.0.0.1:" + bad + "/p", {.timeLimitSeconds = kLimit}).empty()) << bad;
    }
    EXPECT_TRUE(server.Seen().empty());
    EXPECT_EQ(BodyAsText(FetchUrl("http://127.0.0.1:" + port + "/p", {.timeLimitSeconds = kLimit})), "port");
}

// With no proxy given, the environment's proxy carries the request, as it
// does for other tools; a proxy given still wins, and no_proxy is obeyed.
class EnvironmentProxy : public ::testing::Test {
protected:
    // Proxy variables are removed after each test so that later tests, which expect direct
    // connections, do not inherit them.
    void TearDown() override {
        for (const char* name : {"http_proxy", "no_proxy", "all_proxy"}) unsetenv(name);
    }
};

TEST_F(EnvironmentProxy, BlankProxyTextFollowsTheEnvironment) {
    RecordingServer origin;
    origin.Serve("/via", "from origin");
    LoopbackProxy proxy;
    setenv("http_proxy", ("http://" + proxy.Address()).c_str(), 1);
    EXPECT_EQ(BodyAsText(FetchUrl(origin.Url("/via"), {.timeLimitSeconds = kLimit})), "from origin");
    ASSERT_EQ(proxy.Seen().size(), 1u);
    EXPECT_EQ(proxy.Seen()[0].target, origin.Url("/via"));

    // Once no_proxy names the origin's host, the next fetch goes direct, as the unchanged proxy
    // count and the rising origin count show.
    setenv("no_proxy", "127.0.0.1", 1);
    EXPECT_EQ(BodyAsText(FetchUrl(origin.Url("/via"), {.timeLimitSeconds = kLimit})), "from origin");
    EXPECT_EQ(proxy.Seen().size(), 1u) << "no_proxy names the origin";
    EXPECT_EQ(origin.Seen().size(), 2u);
}

TEST_F(EnvironmentProxy, AGivenProxyWins) {
    RecordingServer origin;
    origin.Serve("/via", "from origin");
    LoopbackProxy given;
    // all_proxy is set to nowhere's address, so the fetch only succeeds if the given proxy carries
    // it, and given records exactly one request.
    const fetchtest::RefusedPort nowhere;
    setenv("all_proxy", nowhere.Url("").c_str(), 1);
    EXPECT_EQ(BodyAsText(FetchUrl(origin.Url("/via"), {.proxy = given.Address(), .timeLimitSeconds = kLimit})),
              "from origin");
    EXPECT_EQ(given.Seen().size(), 1u);
}

TEST(ExchangeTest, SpacesAndHighBytesInThePathAreEncoded) {
    RawServer server;
    // The space and the high bytes are percent-encoded, while the existing "%41" passes through
    // unchanged rather than being encoded a second time.
    FetchUrl(server.Url("/a b/\xE5\x9B\xBE.jpg?q=%41"), {.timeLimitSeconds = kLimit});
    const std::vector<Text> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // Only the request line is compared, up to its first "\r\n".
    EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")),
              "GET /a%20b/%E5%9B%BE.jpg?q=%41 HTTP/1.1");
}

}  // namespace
