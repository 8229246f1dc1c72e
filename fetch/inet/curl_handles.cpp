#include "fetch/inet/curl_handles.h"

#include <cstdlib>
#include <mutex>

namespace inetlayer {

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Easy NewEasy() {
    InitCurlOnce();
    Easy easy(curl_easy_init());
    if (easy) curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    return easy;
}

namespace {

// An empty variable counts as unset.
const char* Variable(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

}  // namespace

void SetTrust(CURL* easy, const std::string& chosen) {
    const char* file = chosen.empty() ? Variable("CURL_CA_BUNDLE") : chosen.c_str();
    const char* folder = nullptr;
    if (!file) {
        folder = Variable("SSL_CERT_DIR");
        file = Variable("SSL_CERT_FILE");
    }
    // Without a folder libcurl keeps the store it read from the bundle in
    // the multi handle for every later connection.
    curl_easy_setopt(easy, CURLOPT_CAPATH, folder);
    if (file) curl_easy_setopt(easy, CURLOPT_CAINFO, file);
}

bool Append(HeaderList& list, const char* line) {
    curl_slist* grown = curl_slist_append(list.get(), line);
    if (!grown) return false;
    list.release();
    list.reset(grown);
    return true;
}

}  // namespace inetlayer
