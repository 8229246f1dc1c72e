// One HTTP exchange on a reused worker thread, under a time limit.
#pragma once

#include "common/fetch_failure.h"
#include "common/text.h"
#include "fetch/memory_file.h"

// Everything of a fetch but its address, by name. Empty texts count as not
// given. A time limit of 0 (or less) means 90 seconds. `responseHeaders`,
// when given, receives the raw headers, and `finalUrl` the address the
// exchange ended at after its redirects (empty when it failed).
struct FetchOptions {
    Text method = Text();
    Text proxy = Text();
    Text userName = Text();
    Text password = Text();
    Text extraHeaders = Text();
    Text data = Text();
    double timeLimitSeconds = 0;
    Text* responseHeaders = nullptr;
    Text cookies = Text();
    Text* finalUrl = nullptr;
};

// Fetches `url` and returns the response body, whatever the status; the
// empty byte array on any failure, refusal or when the time limit passes.
Bytes FetchUrl(const Text& url, const FetchOptions& options = FetchOptions());
// The same, with why it failed beside the body.
Fetched FetchWithFailure(const Text& url, const FetchOptions& options = FetchOptions());

// The same, with the options in a row; those after the proxy may be left out.
Bytes FetchUrl(const Text& url,
               const Text& method,
               const Text& proxy,
               const Text& userName = Text(),
               const Text& password = Text(),
               const Text& extraHeaders = Text(),
               const Text& data = Text(),
               double timeLimitSeconds = 0,
               Text* responseHeaders = nullptr,
               const Text& cookies = Text());

// The request record of a fetch of `url` with these options.
RequestRecord RequestFor(const Text& url, const FetchOptions& options);

// Waits until every worker that a fetch gave up on at its time limit has
// ended (each aborts its transfer soon after). A program that ends through
// exit() calls it first, so that no worker is still inside the internet
// libraries while they are torn down.
void JoinAbandonedWorkers();
// The same, waiting at most `seconds`; true when none is left.
bool JoinAbandonedWorkersFor(double seconds);
