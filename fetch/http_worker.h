// One HTTP exchange, run on a fetch's worker thread: takes the request
// record out of the in-memory file, performs the exchange through the
// internet layer and leaves the reply record in the same file. Or, for a
// streamed fetch, hands the body to a sink as it arrives.
#pragma once

#include <atomic>
#include <vector>

#include "common/byte_sink.h"
#include "common/text.h"
#include "fetch/memory_file.h"

inline constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
inline constexpr const char* kDefaultAccept =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*\r\n";

// When `stop` is given and becomes true, a transfer under way is aborted;
// the worker then ends soon, touching nothing but the file it was given. A
// request it will not send leaves a refusal record (kRefusalMarker) that
// tells why.
void HttpWorker(MemoryFile& file, const std::atomic<bool>* stop = nullptr);

struct StreamOutcome {
    bool complete = false;  // all of the body was handed to the sink
    long status = 0;        // the last answer's HTTP status; 0: none came
    FetchFailure failure;   // when not complete
};
// The same exchange with the body handed to `sink`.
StreamOutcome StreamWorker(const RequestRecord& record, const std::atomic<bool>* stop,
                           const BodySink& sink);

// The header text sent: the extra lines followed by each default line
// whose key (letter case ignored) occurs nowhere in the text built so far.
Text RequestHeaderText(const Text& extraHeaders, const Text& url);
// One cookie as a "Set-Cookie: " line gives it to the cookie store: the
// name (empty when the line has no "=") and everything after the first "=".
struct RelayedCookie {
    Text name;
    Text data;
};
// The cookies of the raw headers, in order: one for every line that holds
// "Set-Cookie: " anywhere (letter case ignored), which loses its first 12
// bytes. Lines end at "\n"; one "\r" before it goes with it.
std::vector<RelayedCookie> CookiesToRelay(const Text& rawHeaders);
// Hands every "Set-Cookie: " line of the raw headers to the cookie store
// for `cookieUrl`, until `stop` (when given) becomes true.
void RelayCookies(const Text& rawHeaders, const Text& cookieUrl,
                  const std::atomic<bool>* stop = nullptr);
