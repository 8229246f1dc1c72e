/*
 * Runs one streamed fetch on a worker thread, with PendingFetch as the caller's handle on a shared
 * StreamJob. StartFetch gives the worker StreamWorker and a guarded sink, and the worker stores
 * its outcome under the job's mutex. The time limit starts at the first WaitFor or Wait. Wait or
 * Close marks the job waited and closed, and after that the sink is not called.
 */
#include "fetch/fetch_stream.h"

#include "fetch/fetch_job.h"
#include "fetch/http_worker.h"

struct StreamJob : FetchJob {
    RequestRecord request;
    double limitSeconds = 0;
    bool limitStarted = false;  // the caller's own, with deadline
    Deadline deadline;
    BodySink sink;
    StreamOutcome outcome;  // written by the worker before it is done
    std::mutex sinkMutex;   // held around every call of the sink
    bool closed = false;    // guarded by sinkMutex: the sink is called no more
    bool waited = false;    // the caller's own
    bool result = false;
    FetchFailure failure;  // the caller's own: why Wait gave false
};

namespace {

// The worker's sink: the caller's, until the caller stops listening.
BodySink GuardedSink(StreamJob& job) {
    return [&job](const std::uint8_t* data, size_t size) {
        std::lock_guard<std::mutex> lock(job.sinkMutex);
        // Wait and Close set closed under this same mutex, so once they hold it no sink call is in
        // progress and none follows.
        return !job.closed && job.sink(data, size);
    };
}

}  // namespace

PendingFetch::PendingFetch(std::shared_ptr<StreamJob> job) : job_(std::move(job)) {}

PendingFetch::PendingFetch(PendingFetch&& other) noexcept = default;

// Close runs first, so the job being replaced is abandoned and its sink silenced before the handle
// takes the other's job.
PendingFetch& PendingFetch::operator=(PendingFetch&& other) noexcept {
    if (this != &other) {
        Close();
        job_ = std::move(other.job_);
    }
    return *this;
}

PendingFetch::~PendingFetch() { Close(); }

void PendingFetch::StartLimit() {
    if (job_->limitStarted) return;
    job_->limitStarted = true;
    job_->deadline = DeadlineAfter(job_->limitSeconds);
}

bool PendingFetch::Ended() const {
    // Once Wait or Close has run, the exchange counts as ended, even though an abandoned worker
    // may still be running.
    if (!job_ || job_->waited) return true;
    std::lock_guard<std::mutex> lock(job_->mutex);
    return job_->done;
}

bool PendingFetch::WaitFor(double seconds) {
    if (!job_ || job_->waited) return true;
    StartLimit();
    // This is the earlier of the limit and now plus seconds, and a zero or negative wait becomes a
    // poll. For example, with 30 s of limit left and seconds 5, it waits 5 s.
    const Deadline until = std::min(job_->deadline, DeadlineAfter(std::max(seconds, 1e-9)));
    std::unique_lock<std::mutex> lock(job_->mutex);
    // If the wait stopped at the limit rather than at seconds, this clock check still gives true.
    return job_->finished.wait_until(lock, until, [this] { return job_->done; }) ||
           std::chrono::steady_clock::now() >= job_->deadline;
}

long PendingFetch::Status() const {
    if (!job_ || !job_->waited) return 0;
    std::lock_guard<std::mutex> lock(job_->mutex);
    // The done check keeps this from reading an outcome that an abandoned worker never wrote.
    return job_->done ? job_->outcome.status : 0;
}

FetchFailure PendingFetch::Failure() const {
    if (!job_ || !job_->waited || job_->result) return FetchFailure();
    return job_->failure;
}

bool PendingFetch::Wait() {
    if (!job_) return false;
    if (!job_->waited) {
        StartLimit();
        job_->waited = true;
        const bool ended = WaitOrAbandon(*job_, job_->deadline);
        job_->result = ended && job_->outcome.complete;
        // A false ended means the limit passed, whatever the worker reports later.
        job_->failure = ended ? job_->outcome.failure : TimeLimitPassed();
        std::lock_guard<std::mutex> lock(job_->sinkMutex);
        job_->closed = true;
    }
    return job_->result;
}

void PendingFetch::Close() {
    if (!job_ || job_->waited) return;
    // Already past: abandons at once.
    job_->waited = true;
    job_->stop = true;
    WaitOrAbandon(*job_, Deadline());
    std::lock_guard<std::mutex> lock(job_->sinkMutex);
    job_->closed = true;
}

PendingFetch StartFetch(const Text& url, const FetchOptions& options, BodySink sink) {
    auto job = std::make_shared<StreamJob>();
    job->request = RequestFor(url, options);
    job->limitSeconds = options.timeLimitSeconds;
    job->sink = std::move(sink);
    StreamJob& own = *job;
    if (!StartJob(job, [&own] {
            StreamOutcome outcome = StreamWorker(own.request, &own.stop, GuardedSink(own));
            std::lock_guard<std::mutex> lock(own.mutex);
            own.outcome = std::move(outcome);
        })) {
        job->waited = true;  // Wait gives false
        job->failure = NoWorker();
    }
    return PendingFetch(std::move(job));
}
