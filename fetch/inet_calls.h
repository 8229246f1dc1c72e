// The internet layer's calls as the program makes them: each is bound by
// name at its first call and the address is remembered (fetch/inet_binder.h).
#pragma once

#include "fetch/inet/inet.h"

namespace inet_calls {

// Each declaration copies the global function of the same name from fetch/inet/inet.h, so a call
// written as inet_calls::Name goes through the bound address rather than the global symbol.
HINTERNET InternetOpenA(LPCSTR agent, DWORD accessType, LPCSTR proxy, LPCSTR proxyBypass,
                        DWORD flags);
HINTERNET InternetConnectA(HINTERNET session, LPCSTR host, INTERNET_PORT port, LPCSTR user,
                           LPCSTR password, DWORD service, DWORD flags, DWORD_PTR context);
HINTERNET HttpOpenRequestA(HINTERNET connection, LPCSTR verb, LPCSTR path, LPCSTR version,
                           LPCSTR referrer, LPCSTR* acceptTypes, DWORD flags, DWORD_PTR context);
BOOL HttpAddRequestHeadersA(HINTERNET request, LPCSTR headers, DWORD length, DWORD modifiers);
BOOL HttpSendRequestA(HINTERNET request, LPCSTR headers, DWORD headersLength,
                      const void* optional, DWORD optionalLength);
BOOL InternetReadFile(HINTERNET request, void* buffer, DWORD toRead, DWORD* read);
BOOL InternetQueryDataAvailable(HINTERNET request, DWORD* available, DWORD flags,
                                DWORD_PTR context);
BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, void* buffer, DWORD* length,
                    DWORD* index);
BOOL InternetCloseHandle(HINTERNET handle);
BOOL InternetSetCookieA(LPCSTR url, LPCSTR name, LPCSTR data);

// These two attach a callback and a context pointer to one request handle, so they need a request
// from HttpOpenRequestA first.
BOOL KestrixInetSetAbortCheck(HINTERNET request, KestrixInetAbortCheck check, void* context);
BOOL KestrixInetSetBodySink(HINTERNET request, KestrixInetBodySink sink, void* context);
// These three take no handle, so what they set is not tied to any one request.
void KestrixInetTrustCaFile(LPCSTR pemPath);
void KestrixInetSetBodyLimit(uint64_t bytes);
void KestrixInetClearCookies();

}  // namespace inet_calls
