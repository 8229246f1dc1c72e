// Owning wrappers for the libcurl handles the layer creates.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace inetlayer {

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
// libcurl keeps a share that easy handles still use (and leaks it): every
// handle set to use it must be cleaned up first.
struct ShareDeleter {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using Share = std::unique_ptr<CURLSH, ShareDeleter>;

// Initialises libcurl once per process; libcurl's global state then stays
// until the process ends.
void InitCurlOnce();

// An easy handle that never uses signals (it runs on the layer's thread);
// null when libcurl refuses.
Easy NewEasy();

// Sets which certificates `easy` trusts: `chosen` when not empty, else
// what the environment names as curl's own tool reads it (CURL_CA_BUNDLE;
// or SSL_CERT_FILE and SSL_CERT_DIR), else the system's bundle alone.
void SetTrust(CURL* easy, const std::string& chosen);

// Appends a line; false when libcurl could not take it.
bool Append(HeaderList& list, const char* line);

}  // namespace inetlayer
