// Opening and closing handles, and collecting a request's header lines.
#include <cstring>

#include "fetch/inet/address.h"
#include "fetch/inet/handles.h"

namespace inetlayer {

namespace {

// Maps a null pointer to an empty text, so callers may pass none for any optional argument.
Text OrEmpty(LPCSTR text) { return text ? Text(text) : Text(); }

// Accepts only a token of visible ASCII without ':'. For example "X-Id" passes, while "X Id", ""
// and "Na:me" fail. HttpOpenRequestA uses it to vet the verb as well.
bool IsHeaderName(const Text& name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        if (c <= ' ' || c >= 0x7F || c == ':') return false;
    }
    return true;
}

// A tab may stand in a value; any other control byte would end the line.
bool IsHeaderLineText(const Text& line) {
    for (unsigned char c : line) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

// Splits the text into lines and skips blank ones, such as those a trailing "\r\n" leaves. Every
// other line needs a valid name before its first ':' and no control byte but tab. Lines are
// gathered in a local vector and appended only if wellFormed still holds at the end, so a refused
// call leaves headerLines as it was.
bool AddHeaderLines(Request& request, const Text& text) {
    std::vector<Text> lines;
    bool wellFormed = true;
    ForEachLine(text, [&](const Text& line) {
        if (line.empty()) return true;
        const size_t colon = line.find(':');
        wellFormed = colon != Text::npos && IsHeaderName(line.substr(0, colon)) && IsHeaderLineText(line);
        if (wellFormed) lines.push_back(line);
        return wellFormed;
    });
    if (!wellFormed) return false;
    request.headerLines.insert(request.headerLines.end(), lines.begin(), lines.end());
    return true;
}

}  // namespace inetlayer

using namespace inetlayer;

// The proxy text is kept only for INTERNET_OPEN_TYPE_PROXY. Any access type other than PROXY or
// PRECONFIG ends with an empty proxyList and no environment lookup, as DIRECT does. An agent or
// proxy holding a control byte refuses the session.
extern "C" HINTERNET InternetOpenA(LPCSTR agent, DWORD accessType, LPCSTR proxy, LPCSTR,
                                   DWORD) {
    auto session = new (std::nothrow) Session;
    if (!session) return nullptr;
    session->agent = OrEmpty(agent);
    if (accessType == INTERNET_OPEN_TYPE_PROXY) session->proxyList = OrEmpty(proxy);
    session->proxyFromEnvironment = accessType == INTERNET_OPEN_TYPE_PRECONFIG;
    if (HasControlByte(session->agent) || HasControlByte(session->proxyList)) {
        delete session;
        return nullptr;
    }
    return static_cast<Handle*>(session);
}

extern "C" HINTERNET InternetConnectA(HINTERNET sessionHandle, LPCSTR host, INTERNET_PORT port,
                                      LPCSTR user, LPCSTR password, DWORD service, DWORD,
                                      DWORD_PTR) {
    const Session* session = As<Session>(sessionHandle);
    if (!session || !host || !IsUsableHost(host) || service != INTERNET_SERVICE_HTTP)
        return nullptr;
    auto connection = new (std::nothrow) Connection;
    if (!connection) return nullptr;
    connection->session = *session;
    connection->host = host;
    connection->port = port;
    // A null user and an empty one differ: any non-null user, even "", turns on basic credentials.
    connection->hasUser = user != nullptr;
    connection->user = OrEmpty(user);
    connection->password = OrEmpty(password);
    return static_cast<Handle*>(connection);
}

extern "C" HINTERNET HttpOpenRequestA(HINTERNET connectionHandle, LPCSTR verb, LPCSTR path,
                                      LPCSTR, LPCSTR, LPCSTR*, DWORD flags, DWORD_PTR) {
    const Connection* connection = As<Connection>(connectionHandle);
    if (!connection) return nullptr;
    const Text verbText = OrEmpty(verb);
    // A null or empty path becomes "/", and any other path must begin with '/', so "index.html" is
    // refused. An empty verb is vetted as "GET".
    Text pathText = path && *path ? Text(path) : Text("/");
    if (HasControlByte(pathText) || pathText[0] != '/' || !IsHeaderName(verbText.empty() ? "GET" : verbText))
        return nullptr;
    auto request = new (std::nothrow) Request;
    if (!request) return nullptr;
    request->connection = *connection;
    request->verb = verbText;
    request->path = EncodePath(pathText);
    request->flags = flags;
    return static_cast<Handle*>(request);
}

extern "C" BOOL HttpAddRequestHeadersA(HINTERNET requestHandle, LPCSTR headers, DWORD length,
                                       DWORD) {
    Request* request = As<Request>(requestHandle);
    if (!request || !headers) return 0;
    // INTERNET_TEXT_WITH_ZERO measures the text up to its zero byte; any other length is taken as
    // given.
    const size_t size = length == INTERNET_TEXT_WITH_ZERO ? std::strlen(headers) : length;
    return AddHeaderLines(*request, Text(headers, size)) ? 1 : 0;
}

extern "C" BOOL InternetCloseHandle(HINTERNET handle) {
    if (!handle) return 0;
    // Handle's virtual destructor lets this one call free a session, connection or request alike.
    delete static_cast<Handle*>(handle);
    return 1;
}
