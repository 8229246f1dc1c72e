// The exchange of FetchUrl in a streaming form, for downloads: the body is
// handed over piece by piece as it arrives instead of being held whole, and
// several may be in flight at once.
#pragma once

#include <memory>

#include "common/byte_sink.h"
#include "common/text.h"
#include "fetch/fetch_url.h"

struct StreamJob;

// One fetch under way. The sink is called on a worker thread of the fetch,
// one call at a time; while it is slow, only its own transfer waits.
class PendingFetch {
public:
    explicit PendingFetch(std::shared_ptr<StreamJob> job);
    PendingFetch(PendingFetch&& other) noexcept;
    PendingFetch& operator=(PendingFetch&& other) noexcept;
    PendingFetch(const PendingFetch&) = delete;
    PendingFetch& operator=(const PendingFetch&) = delete;
    // Abandons an unfinished exchange (its connection is not reused); the
    // sink is never called after it returns.
    ~PendingFetch();

    // Whether the exchange has ended; does not start the time limit.
    bool Ended() const;
    // Waits up to `seconds` without giving up the exchange; true once it
    // ended or its time limit passed. The limit counts from the first wait
    // (this or Wait), not from StartFetch: a fetch started early is not
    // cut short for the time it waited to be waited for.
    bool WaitFor(double seconds);
    // Waits until the exchange ended or its time limit passed. True when
    // the whole body was handed to the sink, whatever the HTTP status;
    // false on any failure, refusal, abort or time-out. The sink is never
    // called after it returns.
    bool Wait();
    // The status of the last answer, once Wait returned; 0 when none came.
    long Status() const;
    // Why it failed, once Wait returned false; empty otherwise.
    FetchFailure Failure() const;

private:
    void StartLimit();
    void Close();
    std::shared_ptr<StreamJob> job_;
};

// Starts fetching `url` with the same request, redirects, cookie rules and
// limits as FetchUrl; options.responseHeaders is not filled in.
PendingFetch StartFetch(const Text& url, const FetchOptions& options, BodySink sink);
