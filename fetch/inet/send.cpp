// Performing the exchange with libcurl, and handing out what came back.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "fetch/inet/address.h"
#include "fetch/inet/cookie_store.h"
#include "fetch/inet/curl_handles.h"
#include "fetch/inet/engine.h"
#include "fetch/inet/handles.h"

namespace inetlayer {

namespace {

constexpr uint64_t kDefaultBodyLimit = 256ull * 1024 * 1024;
// The headers of one response; beyond this a server is only wasting memory.
constexpr size_t kHeaderLimit = 1024 * 1024;

// Written by KestrixInetSetBodyLimit, possibly from another thread, and read once per exchange in
// Perform, hence atomic.
std::atomic<uint64_t> bodyLimit{kDefaultBodyLimit};

// Guards caFile, which SetConnection reads while KestrixInetTrustCaFile may replace it.
std::mutex caFileMutex;
Text caFile;  // empty: the system's certificates

// State of one exchange, living on Perform's stack; libcurl's header and body callbacks reach it
// through their user pointer.
struct Transfer {
    Request& request;
    CURL* easy;
    uint64_t limit;
    bool storeCookies;
    uint64_t received = 0;
    Text contentLength = Text();  // of the response under way
    BodyQueue queue{};            // a streamed body on its way to the sink
    // Why the exchange failed when this layer ended it itself (libcurl
    // would only tell that a callback said no), and libcurl's own words.
    CURLcode ownCode = CURLE_OK;
    Text ownFailure = Text();
    char curlFailure[CURL_ERROR_SIZE] = "";
};

// Records a code and a text for NoteFailure; the caller then returns 0 from its callback to end
// the transfer.
void EndOwnWay(Transfer& transfer, CURLcode code, Text failure) {
    transfer.ownCode = code;
    transfer.ownFailure = std::move(failure);
}

bool StartsWithNoCase(const Text& text, const char* head) {
    return strncasecmp(text.c_str(), head, std::strlen(head)) == 0;
}

// Drops spaces and tabs at both ends; a text of blanks only gives empty.
Text Trimmed(const Text& text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == Text::npos) return Text();
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// A second Content-Length that says otherwise leaves the body's end in doubt.
bool AgreesOnLength(Transfer& transfer, const Text& line) {
    if (!StartsWithNoCase(line, "content-length:")) return true;
    Text value = Trimmed(line.substr(15));
    // Strips leading zeros but always keeps the last character, so "007" and "7" compare equal and
    // "000" becomes "0". The first value seen in a response is kept, and each later one must match
    // it.
    value.erase(0, std::min(value.find_first_not_of('0'), value.size() - std::min<size_t>(value.size(), 1)));
    if (transfer.contentLength.empty()) transfer.contentLength = value;
    return transfer.contentLength == value;
}

// With cookies in use, every answer of the exchange (redirects too) sets
// its cookies in the store for the address it came from.
void StoreSetCookie(CURL* easy, const Text& line) {
    // At this point the effective URL is that of the response being read, so each redirect hop
    // stores its cookies for its own origin.
    char* url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    CookieOrigin origin;
    if (!url || !ParseOrigin(url, origin)) return;
    // Skips the 11 bytes of "set-cookie:". A cookie without '=' is stored with an empty name and
    // its whole text as the value.
    const Text cookie = Trimmed(line.substr(11));
    const size_t eq = cookie.find('=');
    if (eq == Text::npos)
        TheCookieStore().Store(origin, Text(), cookie);
    else
        TheCookieStore().Store(origin, cookie.substr(0, eq), cookie.substr(eq + 1));
}

// libcurl calls this once per header line, the status line and the blank closing line included.
// Returning anything but size aborts the transfer.
size_t OnHeader(char* data, size_t, size_t size, void* user) {
    Transfer& transfer = *static_cast<Transfer*>(user);
    Text line(data, size);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    Text& headers = transfer.request.rawHeaders;
    // Every response of a redirect chain starts over with its status line.
    if (line.rfind("HTTP/", 0) == 0) {
        headers.clear();
        transfer.contentLength.clear();
    }
    if (line.empty()) return size;
    // Checked before appending. For example, with 10 bytes short of the limit already held, a
    // 20-byte line fails the exchange.
    if (headers.size() + line.size() > kHeaderLimit) {
        EndOwnWay(transfer, CURLE_WEIRD_SERVER_REPLY,
                  "Response headers over " + std::to_string(kHeaderLimit) + " bytes");
        return 0;
    }
    if (!AgreesOnLength(transfer, line)) {
        EndOwnWay(transfer, CURLE_WEIRD_SERVER_REPLY, "Content-Length headers that disagree");
        return 0;
    }
    headers += line + "\r\n";
    if (transfer.storeCookies && StartsWithNoCase(line, "set-cookie:")) StoreSetCookie(transfer.easy, line);
    return size;
}

// Computes the room left without underflow. With limit 100 and 90 received, the room is 10, so a
// 20-byte chunk fails; once received reaches the limit, the room is 0.
size_t OnBody(char* data, size_t, size_t size, void* user) {
    Transfer& transfer = *static_cast<Transfer*>(user);
    if (size > transfer.limit - std::min(transfer.limit, transfer.received)) {
        // As libcurl words it when a Content-Length tells it beforehand.
        EndOwnWay(transfer, CURLE_FILESIZE_EXCEEDED, "Maximum file size exceeded");
        return 0;
    }
    Request& request = transfer.request;
    // When the queue refuses the chunk, pausing makes libcurl hold it and deliver it again on
    // resume, which is why it is not counted yet.
    if (request.bodySink && !Engine::Enqueue(transfer.queue, data, size)) return CURL_WRITEFUNC_PAUSE;
    transfer.received += size;
    if (request.bodySink) return size;
    request.body.Append(reinterpret_cast<const unsigned char*>(data), size);
    return size;
}

// Matches only the exact name before ':', ignoring case, so "Accept-Language: x" does not count as
// Accept.
bool HasHeader(const Request& request, const char* name) {
    const size_t length = std::strlen(name);
    for (const Text& line : request.headerLines) {
        if (line.size() > length && line[length] == ':' && strncasecmp(line.c_str(), name, length) == 0)
            return true;
    }
    return false;
}

Text HeaderValue(const Text& line) {
    // Each stored line has a ':' because AddHeaderLines demands one. The value starts after
    // leading blanks, and a blank value gives empty.
    const size_t begin = line.find_first_not_of(" \t", line.find(':') + 1);
    return begin == Text::npos ? Text() : line.substr(begin);
}

// libcurl takes "Name:" as "drop that header" and "Name;" as "send it
// empty"; Cookie lines join the stored cookies on one line instead.
bool BuildHeaderList(const Request& request, HeaderList& list, Text& cookies) {
    // Cookie lines with empty values are dropped; the others join as "a=1; b=2". Returns false
    // only when appending to the list fails.
    for (const Text& line : request.headerLines) {
        const Text value = HeaderValue(line);
        if (strncasecmp(line.c_str(), "Cookie:", 7) == 0) {
            if (!value.empty()) cookies += (cookies.empty() ? "" : "; ") + value;
            continue;
        }
        const Text sent = value.empty() ? line.substr(0, line.find(':')) + ";" : line;
        if (!Append(list, sent.c_str())) return false;
    }
    // Only what the caller asked for: none of libcurl's own defaults.
    if (!HasHeader(request, "Accept") && !Append(list, "Accept:")) return false;
    if (!HasHeader(request, "Expect") && !Append(list, "Expect:")) return false;
    if (!HasHeader(request, "Content-Type") && !Append(list, "Content-Type:")) return false;
    return true;
}

Text RequestUrl(const Request& request) {
    const bool secure = request.flags & INTERNET_FLAG_SECURE;
    const int port = request.connection.port ? request.connection.port : (secure ? 443 : 80);
    return Text(secure ? "https://" : "http://") + request.connection.host + ":" +
           std::to_string(port) + request.path;
}

void SetMethod(CURL* easy, const Request& request, const void* data, size_t dataLength) {
    if (request.verb == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
    } else if (request.verb.empty() || request.verb == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
    }
    // The size must be set before COPYPOSTFIELDS, which copies that many bytes, so data need not
    // outlive this call and may hold zero bytes. A POST without data gets an empty body instead of
    // libcurl asking its read callback for one.
    if (data && dataLength) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(dataLength));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, data);
    } else if (request.verb == "POST") {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, "");
    }
}

void SetConnection(CURL* easy, const Request& request, const Text& url) {
    const Connection& connection = request.connection;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Only http and https are allowed, both for the first URL and for every redirect target.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    const bool secure = request.flags & INTERNET_FLAG_SECURE;
    // HTTP/2 where TLS negotiates it; plain http stays HTTP/1.1.
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                     secure ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
    // Waits to multiplex over a connection still being set up rather than opening another.
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    // A name look-up still running when the exchange is dropped is left to
    // end on its own instead of holding the layer's thread.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    if (!connection.session.agent.empty())
        curl_easy_setopt(easy, CURLOPT_USERAGENT, connection.session.agent.c_str());
    // Without a proxy option libcurl follows the environment's variables;
    // an empty one keeps it from reading them.
    if (!connection.session.proxyFromEnvironment) {
        const Text proxy = ProxyFor(connection.session.proxyList, secure ? "https" : "http");
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    }
    // Keeps a proxy's CONNECT reply out of the header callback, so rawHeaders and the
    // Content-Length check see only the server's responses.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (connection.hasUser) {
        curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(easy, CURLOPT_USERNAME, connection.user.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, connection.password.c_str());
    }
    // Held only while the CA path is applied to this handle.
    std::lock_guard<std::mutex> lock(caFileMutex);
    SetTrust(easy, caFile);
}

void SetCallbacks(CURL* easy, Transfer& transfer) {
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.curlFailure);
    // Lets libcurl refuse early when a Content-Length already exceeds the limit; OnBody enforces
    // the limit for bodies without one.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.limit));
}

// RELOAD alone turns cookies on, and NO_COOKIES overrides it.
bool UsesCookies(const Request& request) {
    return (request.flags & INTERNET_FLAG_RELOAD) && !(request.flags & INTERNET_FLAG_NO_COOKIES);
}

void NoteFailure(Request& request, CURLcode code, const Text& failure) {
    // failure falls back to the kind's text when no more specific words came, so both fields are
    // set after any failure.
    request.failureKind = curl_easy_strerror(code);
    request.failure = failure.empty() ? request.failureKind : failure;
}

void NoteFailure(Request& request, CURLcode result, const Transfer& transfer) {
    // Once set, this layer's own code and text take the place of libcurl's result and error-buffer
    // text.
    if (transfer.ownCode != CURLE_OK)
        NoteFailure(request, transfer.ownCode, transfer.ownFailure);
    else
        NoteFailure(request, result, transfer.curlFailure);
}

}  // namespace

bool Perform(Request& request, const void* data, size_t dataLength) {
    // Clears what an earlier send on this handle left, so every result read afterwards belongs to
    // this exchange.
    request.rawHeaders.clear();
    request.body.Clear();
    request.status = 0;
    request.failure.clear();
    request.failureKind.clear();
    Engine& engine = Engine::Get();
    LentEasy easy = engine.TakeEasy();
    HeaderList headers;
    Text cookies;
    // A missing easy handle or an incomplete header list is reported as out of memory.
    if (!easy || !BuildHeaderList(request, headers, cookies)) {
        NoteFailure(request, CURLE_OUT_OF_MEMORY, Text());
        return false;
    }
    const bool cookiesInUse = UsesCookies(request);
    // limit is read once here, so a later KestrixInetSetBodyLimit leaves this exchange alone.
    Transfer transfer{.request = request, .easy = easy.get(), .limit = bodyLimit.load(),
                      .storeCookies = cookiesInUse};
    const Text url = RequestUrl(request);
    SetConnection(easy.get(), request, url);
    SetCallbacks(easy.get(), transfer);
    SetMethod(easy.get(), request, data, dataLength);
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());
    // The stored cookies first, then the caller's own.
    CookieOrigin target;
    if (cookiesInUse && ParseOrigin(url, target)) {
        const Text stored = TheCookieStore().LineFor(target);
        // For example, stored "a=1" and the caller's "b=2" give "a=1; b=2".
        if (!stored.empty()) cookies = cookies.empty() ? stored : stored + "; " + cookies;
    }
    if (!cookies.empty()) curl_easy_setopt(easy.get(), CURLOPT_COOKIE, cookies.c_str());
    // With a sink, the body goes through transfer.queue to the sink; otherwise OnBody appends it
    // to request.body.
    const CURLcode result =
        request.bodySink ? engine.RunStreaming(easy.get(), request.abortCheck, request.abortContext, transfer.queue,
                                               request.bodySink, request.sinkContext)
                         : engine.Run(easy.get(), request.abortCheck, request.abortContext);
    // The handle may outlive the buffer (it is closed after this returns).
    curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, nullptr);
    // Read even on failure: status stays 0 when no response came, and finalUrl shows how far the
    // redirects got.
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &request.status);
    char* finalUrl = nullptr;
    curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &finalUrl);
    request.finalUrl = finalUrl ? finalUrl : "";
    if (result != CURLE_OK) {
        // Its handle goes, and with an unfinished HTTP/1 exchange its connection.
        request.body.Clear();
        NoteFailure(request, result, transfer);
        return false;
    }
    // Only a successful exchange returns its easy handle to the engine for reuse.
    engine.GiveBack(std::move(easy));
    return true;
}

}  // namespace inetlayer

using namespace inetlayer;

extern "C" BOOL HttpSendRequestA(HINTERNET requestHandle, LPCSTR headers, DWORD headersLength,
                                 const void* optional, DWORD optionalLength) {
    Request* request = As<Request>(requestHandle);
    if (!request) return 0;
    // These lines stay on the request, so each later send on the same handle sends them too. A
    // malformed line is reported through HTTP_QUERY_KESTRIX_FAILURE, and no exchange is started.
    if (headers) {
        const size_t size =
            headersLength == INTERNET_TEXT_WITH_ZERO ? std::strlen(headers) : headersLength;
        if (!AddHeaderLines(*request, Text(headers, size))) {
            NoteFailure(*request, CURLE_BAD_FUNCTION_ARGUMENT, "Malformed request header line");
            return 0;
        }
    }
    // optionalLength counts only when optional is given.
    return Perform(*request, optional, optional ? optionalLength : 0) ? 1 : 0;
}

extern "C" BOOL InternetReadFile(HINTERNET requestHandle, void* buffer, DWORD toRead, DWORD* read) {
    Request* request = As<Request>(requestHandle);
    // Zeroed first, so a caller sees 0 bytes read even when the call fails.
    if (read) *read = 0;
    if (!request || !buffer || !read) return 0;
    *read = static_cast<DWORD>(request->body.Read(static_cast<unsigned char*>(buffer), toRead));
    return 1;
}

extern "C" BOOL InternetQueryDataAvailable(HINTERNET requestHandle, DWORD* available, DWORD,
                                           DWORD_PTR) {
    const Request* request = As<Request>(requestHandle);
    if (!request || !available) return 0;
    *available = static_cast<DWORD>(std::min<uint64_t>(request->body.Unread(), 0xFFFFFFFFu));
    return 1;
}

extern "C" BOOL HttpQueryInfoA(HINTERNET requestHandle, DWORD infoLevel, void* buffer,
                               DWORD* length, DWORD*) {
    const Request* request = As<Request>(requestHandle);
    if (!request || !length) return 0;
    Text value;
    // Raw headers are returned even when empty. The other levels fail when their value is absent,
    // and a status of 0 counts as absent.
    if (infoLevel == HTTP_QUERY_RAW_HEADERS_CRLF) {
        value = request->rawHeaders;
    } else if (infoLevel == HTTP_QUERY_STATUS_CODE && request->status) {
        value = std::to_string(request->status);
    } else if (infoLevel == HTTP_QUERY_KESTRIX_FINAL_URL && !request->finalUrl.empty()) {
        value = request->finalUrl;
    } else if (infoLevel == HTTP_QUERY_KESTRIX_FAILURE && !request->failure.empty()) {
        value = request->failure;
    } else if (infoLevel == HTTP_QUERY_KESTRIX_FAILURE_KIND && !request->failureKind.empty()) {
        value = request->failureKind;
    } else {
        return 0;
    }
    // The size includes the zero byte on failure but not on success. For status 200, *length 3
    // fails and is set to 4, while *length 4 copies "200" and its zero byte and is set to 3.
    if (!buffer || *length < value.size() + 1) {
        *length = static_cast<DWORD>(value.size() + 1);
        return 0;
    }
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    *length = static_cast<DWORD>(value.size());
    return 1;
}

namespace {

// Sets one of a request's callbacks and the context it is called with.
template <typename Callback>
BOOL SetCallback(HINTERNET handle, Callback Request::*callback, void* Request::*context,
                 Callback value, void* contextValue) {
    // Shared by both setters through member pointers; passing none for the callback clears it.
    Request* request = As<Request>(handle);
    if (!request) return 0;
    request->*callback = value;
    request->*context = contextValue;
    return 1;
}

}  // namespace

extern "C" BOOL KestrixInetSetAbortCheck(HINTERNET request, KestrixInetAbortCheck check,
                                         void* context) {
    return SetCallback(request, &Request::abortCheck, &Request::abortContext, check, context);
}

extern "C" BOOL KestrixInetSetBodySink(HINTERNET request, KestrixInetBodySink sink, void* context) {
    return SetCallback(request, &Request::bodySink, &Request::sinkContext, sink, context);
}

extern "C" void KestrixInetTrustCaFile(LPCSTR pemPath) {
    std::lock_guard<std::mutex> lock(caFileMutex);
    // Copies the path under the same lock that SetConnection holds when it reads it.
    caFile = pemPath ? pemPath : "";
}

extern "C" void KestrixInetSetBodyLimit(uint64_t bytes) {
    // 0 restores the default; the new limit applies only to exchanges started afterwards.
    bodyLimit = bytes ? bytes : kDefaultBodyLimit;
}
