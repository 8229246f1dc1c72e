/*
 * Performs one blocking fetch: the request record goes into an in-memory file, and a reused worker
 * runs HttpWorker on that file. The caller waits until the deadline, then reads the reply record
 * back out of the same file.
 */
#include "fetch/fetch_url.h"

#include <memory>

#include "fetch/fetch_job.h"
#include "fetch/http_worker.h"
#include "fetch/memory_file.h"

namespace {

struct UrlJob : FetchJob {
    MemoryFile file;
};

}  // namespace

Bytes FetchUrl(const Text& url, const Text& method, const Text& proxy, const Text& userName,
               const Text& password, const Text& extraHeaders, const Text& data,
               double timeLimitSeconds, Text* responseHeaders, const Text& cookies) {
    return FetchUrl(url, FetchOptions{method, proxy, userName, password, extraHeaders, data,
                                      timeLimitSeconds, responseHeaders, cookies});
}

RequestRecord RequestFor(const Text& url, const FetchOptions& options) {
    RequestRecord request;
    request.url = url;
    request.method = options.method;
    request.proxy = options.proxy;
    request.userName = options.userName;
    request.password = options.password;
    request.extraHeaders = options.extraHeaders;
    request.data = options.data;
    request.cookies = options.cookies;
    return request;
}

Fetched FetchWithFailure(const Text& url, const FetchOptions& options) {
    auto job = std::make_shared<UrlJob>();
    WriteRequestRecord(job->file, RequestFor(url, options));

    // The limit counts from this call, unlike a streamed fetch, whose limit starts at its first
    // wait.
    const Deadline deadline = DeadlineAfter(options.timeLimitSeconds);
    UrlJob& own = *job;
    if (!StartJob(job, [&own] { HttpWorker(own.file, &own.stop); })) return {Bytes(), NoWorker()};
    if (!WaitOrAbandon(*job, deadline)) return {Bytes(), TimeLimitPassed()};
    ReplyRecord reply = ReadReplyRecord(job->file);
    // Headers and final address are handed out before the marker check, so a refusal still fills
    // them.
    if (options.responseHeaders) *options.responseHeaders = reply.headers;
    if (options.finalUrl) *options.finalUrl = reply.finalUrl;
    // Any other marker, such as the refusal HttpWorker writes when the request never went out,
    // gives an empty body with its failure.
    if (reply.marker != kReplyMarker) return {Bytes(), std::move(reply.failure)};
    return {std::move(reply.body), std::move(reply.failure)};
}

Bytes FetchUrl(const Text& url, const FetchOptions& options) { return FetchWithFailure(url, options).body; }

void JoinAbandonedWorkers() { WaitForAbandonedJobs(-1); }

bool JoinAbandonedWorkersFor(double seconds) { return WaitForAbandonedJobs(seconds); }
