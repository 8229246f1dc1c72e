#include "fetch/http_worker.h"

#include <memory>

#include "fetch/inet_calls.h"
#include "fetch/url_parts.h"

namespace {

// Closes one handle of the internet layer when it goes out of scope.
struct HandleCloser {
    void operator()(void* handle) const { inet_calls::InternetCloseHandle(handle); }
};
using InetHandle = std::unique_ptr<void, HandleCloser>;

LPCSTR TextOrNone(const Text& text) { return text.empty() ? nullptr : text.c_str(); }
LPCSTR UnlessBlank(const Text& text) { return IsBlank(text) ? nullptr : text.c_str(); }
DWORD Length(const Text& text) { return static_cast<DWORD>(text.size()); }

// The layer refuses the same bytes on its side of the library boundary,
// which no code crosses but the layer's calls.
bool HasControlByte(const Text& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

// One proxy address as an entry of the layer's proxy list, which parts at
// ';' and spaces: those inside it (a password may hold them) go
// percent-encoded, as the proxy's user name and password are decoded.
// Spaces at its ends are dropped, as the list drops them.
Text ProxyListEntry(const Text& proxy) {
    const size_t begin = proxy.find_first_not_of(' ');
    const size_t end = proxy.find_last_not_of(' ');
    Text entry = "http=";
    for (const char c : proxy.substr(begin, end + 1 - begin)) {
        if (c == ';') entry += "%3B";
        else if (c == ' ') entry += "%20";
        else entry += c;
    }
    return entry;
}

BOOL StopRequested(void* stop) { return static_cast<const std::atomic<bool>*>(stop)->load(); }

// Read straight into one array of the size the layer holds, which lets
// go of its copy as it is read: the body is never held twice.
Bytes ReadBody(HINTERNET request) {
    Bytes body;
    DWORD available = 0;
    while (inet_calls::InternetQueryDataAvailable(request, &available, 0, 0) && available > 0) {
        const size_t had = body.size();
        body.resize(had + available);
        DWORD count = 0;
        inet_calls::InternetReadFile(request, body.data() + had, available, &count);
        body.resize(had + count);
        if (count == 0) break;
    }
    return body;
}

BOOL SinkBody(void* sink, const void* data, DWORD size) {
    return (*static_cast<const BodySink*>(sink))(static_cast<const std::uint8_t*>(data), size) ? 1 : 0;
}

// Whole: when the headers do not fit the first buffer, ask again with the
// size the layer names.
Text QueryRawHeaders(HINTERNET request) {
    Text headers(1024, ' ');
    DWORD size = Length(headers);
    if (!inet_calls::HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, headers.data(), &size, nullptr) &&
        size > headers.size()) {
        headers.assign(size, ' ');
        inet_calls::HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, headers.data(), &size, nullptr);
    }
    return BodyAsText(ToBytes(headers));
}

// One of the layer's own texts (the final address, why it failed); empty
// when the layer cannot tell.
Text QueryText(HINTERNET request, DWORD level) {
    DWORD size = 0;
    inet_calls::HttpQueryInfoA(request, level, nullptr, &size, nullptr);
    if (size == 0) return Text();
    Text text(size, ' ');
    if (!inet_calls::HttpQueryInfoA(request, level, text.data(), &size, nullptr)) return Text();
    text.resize(size);
    return text;
}

FetchFailure QueryFailure(HINTERNET request) {
    return {.reason = QueryText(request, HTTP_QUERY_KESTRIX_FAILURE),
            .kind = QueryText(request, HTTP_QUERY_KESTRIX_FAILURE_KIND)};
}

Text PostHeaders(Text headers, const Text& data) {
    if (data.empty()) return headers;
    if (FindNoCase(headers, "Content-Type: ") == -1)
        headers += "Content-Type: application/x-www-form-urlencoded\r\n";
    return headers + "Content-Length: " + NumberText(static_cast<long long>(data.size())) + "\r\n";
}

// The port named in the address, or 0 for the scheme's own; -1 when it
// lies outside 1-65535.
int PortOf(const Text& url) {
    const Text host = UrlHost(url, kUrlKeepPort);
    const Pos colon = Find(host, ":");
    if (colon == -1 || colon == static_cast<Pos>(host.size())) return 0;
    const int port = UrlPort(url);
    return port >= 1 && port <= 65535 ? port : -1;
}

struct Outcome {
    bool performed = false;  // the request went out (or was tried)
    bool complete = false;   // and the whole answer came back
    Text headers = Text();
    Text finalUrl = Text();
    FetchFailure failure = FetchFailure();  // when not complete
};

// A request that never went out: the layer (or this side, before it) would
// not take what it was given. `reason` words it as libcurl would.
Outcome Refused(const char* reason) {
    return {.failure = {.reason = Text("URL rejected: ") + reason, .kind = kRefusedAddressKind}};
}

// Steps from opening the handles to reading what came back: the body goes
// to `sink` when given, else into `body`. The handles close, request
// first, when it returns.
Outcome Exchange(const RequestRecord& r, const std::atomic<bool>* stop, const BodySink* sink,
                 Bytes* body) {
    // The address also goes out whole in the Referer line: a line break in
    // it, anywhere, would start a header line of its own.
    if (HasControlByte(r.url)) return Refused("Malformed input to a URL function");
    const bool https = UrlIsHttps(r.url);
    const Text host = UrlHost(r.url);
    const Text path = UrlPath(r.url);
    const int port = PortOf(r.url);
    if (port < 0) return Refused("Port number was not a decimal number between 0 and 65535");
    const bool proxyInUse = !IsBlank(r.proxy);
    const Text proxyName = proxyInUse ? ProxyListEntry(r.proxy) : Text();
    // No proxy given: the environment's, as other tools on the system use.
    InetHandle internet(inet_calls::InternetOpenA(
        kUserAgent, proxyInUse ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_PRECONFIG,
        proxyInUse ? proxyName.c_str() : nullptr, nullptr, 0));
    if (!internet) return Refused("Malformed proxy address");
    InetHandle connection(inet_calls::InternetConnectA(
        internet.get(), host.c_str(), static_cast<INTERNET_PORT>(port), UnlessBlank(r.userName),
        UnlessBlank(r.password), INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection) return Refused("Bad hostname");
    const bool cookiesInUse = !IsBlank(r.cookies);
    const DWORD flags = (cookiesInUse ? INTERNET_FLAG_RELOAD : INTERNET_FLAG_NO_COOKIES) |
                        (https ? INTERNET_FLAG_SECURE : 0);
    InetHandle request(inet_calls::HttpOpenRequestA(connection.get(), TextOrNone(r.method), path.c_str(),
                                                    "HTTP/1.1", nullptr, nullptr, flags, 0));
    if (!request) return Refused("Malformed input to a URL function");
    if (stop)
        inet_calls::KestrixInetSetAbortCheck(request.get(), &StopRequested, const_cast<std::atomic<bool>*>(stop));
    if (sink) inet_calls::KestrixInetSetBodySink(request.get(), &SinkBody, const_cast<BodySink*>(sink));

    Text headers = RequestHeaderText(r.extraHeaders, r.url);
    if (cookiesInUse) {
        const Text cookieLine = "Cookie: " + r.cookies + "\r\n";
        inet_calls::HttpAddRequestHeadersA(request.get(), cookieLine.c_str(), Length(cookieLine), 0);
    }
    const Text method = ToUpperAscii(r.method);
    Outcome outcome;
    if (method.empty() || method == "GET") {
        outcome.complete =
            inet_calls::HttpSendRequestA(request.get(), headers.c_str(), Length(headers), nullptr, 0);
    } else if (method == "POST") {
        headers = PostHeaders(headers, r.data);
        outcome.complete = inet_calls::HttpSendRequestA(request.get(), headers.c_str(), Length(headers),
                                                        TextOrNone(r.data), Length(r.data));
    } else {
        return Refused("Unsupported request method");
    }
    outcome.performed = true;
    if (body) *body = ReadBody(request.get());
    outcome.headers = QueryRawHeaders(request.get());
    outcome.finalUrl = QueryText(request.get(), HTTP_QUERY_KESTRIX_FINAL_URL);
    if (!outcome.complete) outcome.failure = QueryFailure(request.get());
    return outcome;
}

// The code of the status line the raw headers start with ("HTTP/2 429").
long StatusOf(const Text& rawHeaders) {
    const size_t space = rawHeaders.find(' ');
    if (rawHeaders.rfind("HTTP/", 0) != 0 || space == Text::npos) return 0;
    long code = 0;
    for (size_t i = space + 1; i < rawHeaders.size() && i < space + 4; ++i) {
        if (rawHeaders[i] < '0' || rawHeaders[i] > '9') return 0;
        code = code * 10 + (rawHeaders[i] - '0');
    }
    return code;
}

Text CookieUrl(const Text& url) { return (UrlIsHttps(url) ? "https://" : "http://") + UrlHost(url); }

}  // namespace

Text RequestHeaderText(const Text& extraHeaders, const Text& url) {
    Text headers = extraHeaders;
    if (FindNoCase(headers, "Accept: ") == -1) headers += kDefaultAccept;
    if (FindNoCase(headers, "Referer: ") == -1) headers += "Referer: " + url + "\r\n";
    if (FindNoCase(headers, "Accept-Language: ") == -1) headers += "Accept-Language: zh-cn\r\n";
    return headers;
}

std::vector<RelayedCookie> CookiesToRelay(const Text& rawHeaders) {
    std::vector<RelayedCookie> cookies;
    if (FindNoCase(rawHeaders, "Set-Cookie: ") == -1) return cookies;
    size_t begin = 0;
    while (begin < rawHeaders.size()) {
        size_t end = rawHeaders.find('\n', begin);
        if (end == Text::npos) end = rawHeaders.size();
        Text line = rawHeaders.substr(begin, end - begin);
        begin = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (FindNoCase(line, "Set-Cookie: ") == -1) continue;
        const Text cookie = DeleteAt(line, 1, 12);
        const Pos eq = Find(cookie, "=");
        if (eq == -1)
            cookies.push_back({Text(), cookie});
        else
            cookies.push_back({Left(cookie, eq - 1), Mid(cookie, eq + 1, static_cast<Pos>(cookie.size()))});
    }
    return cookies;
}

void RelayCookies(const Text& rawHeaders, const Text& cookieUrl, const std::atomic<bool>* stop) {
    for (const RelayedCookie& cookie : CookiesToRelay(rawHeaders)) {
        if (stop && *stop) return;
        inet_calls::InternetSetCookieA(cookieUrl.c_str(), TextOrNone(cookie.name), cookie.data.c_str());
    }
}

void HttpWorker(MemoryFile& file, const std::atomic<bool>* stop) {
    MemSeekStart(file);
    if (MemReadText(file) != kRequestMarker) return;
    RequestRecord record;
    ReadRequestFields(file, record);
    MemSeekStart(file);
    MemDeleteAtPosition(file, MemLength(file));
    ReplyRecord reply;
    Outcome outcome = Exchange(record, stop, nullptr, &reply.body);
    if (!outcome.performed) reply.marker = kRefusalMarker;
    reply.headers = outcome.headers;
    reply.finalUrl = outcome.finalUrl;
    reply.failure = std::move(outcome.failure);
    WriteReplyRecord(file, reply);
    reply = ReplyRecord();
    RelayCookies(outcome.headers, CookieUrl(record.url), stop);
}

StreamOutcome StreamWorker(const RequestRecord& record, const std::atomic<bool>* stop,
                           const BodySink& sink) {
    Outcome outcome = Exchange(record, stop, &sink, nullptr);
    if (outcome.performed) RelayCookies(outcome.headers, CookieUrl(record.url), stop);
    return {.complete = outcome.complete, .status = StatusOf(outcome.headers),
            .failure = std::move(outcome.failure)};
}
