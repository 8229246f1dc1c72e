#include "fetch/fetch_job.h"

#include <algorithm>
#include <deque>
#include <system_error>
#include <thread>

namespace {

constexpr double kDefaultLimitSeconds = 90;
// Far beyond any wait, yet safe to add to the clock.
constexpr double kLongestLimitSeconds = 1e9;

// Worker threads wait here for jobs. The pool is never destroyed and its
// threads never end: at exit they sit idle in their wait, outside the
// internet layer.
class WorkerPool {
public:
    bool Run(std::function<void()> task) {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
        if (idle_ >= tasks_.size()) {
            ready_.notify_one();
            return true;
        }
        try {
            std::thread([this] { Serve(); }).detach();
        } catch (const std::system_error&) {
            tasks_.pop_back();
            return false;
        }
        return true;
    }

private:
    void Serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++idle_;
            ready_.wait(lock, [this] { return !tasks_.empty(); });
            --idle_;
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            task = nullptr;  // what it holds goes before the next wait
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    size_t idle_ = 0;
};

WorkerPool& Pool() {
    static WorkerPool* const pool = new WorkerPool;
    return *pool;
}

// Jobs given up at their limit that have not ended yet.
struct Abandoned {
    std::mutex mutex;
    std::condition_variable ended;
    int live = 0;
};

Abandoned& TheAbandoned() {
    static Abandoned* const abandoned = new Abandoned;
    return *abandoned;
}

void Finish(FetchJob& job) {
    bool wasAbandoned;
    {
        std::lock_guard<std::mutex> lock(job.mutex);
        job.done = true;
        wasAbandoned = job.abandoned;
    }
    job.finished.notify_all();
    if (!wasAbandoned) return;
    Abandoned& abandoned = TheAbandoned();
    std::lock_guard<std::mutex> lock(abandoned.mutex);
    --abandoned.live;
    abandoned.ended.notify_all();
}

}  // namespace

Deadline DeadlineAfter(double limitSeconds) {
    const double seconds =
        limitSeconds > 0 ? std::min(limitSeconds, kLongestLimitSeconds) : kDefaultLimitSeconds;
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(seconds));
}

bool StartJob(std::shared_ptr<FetchJob> job, std::function<void()> work) {
    return Pool().Run([job = std::move(job), work = std::move(work)] {
        work();
        Finish(*job);
    });
}

bool WaitOrAbandon(FetchJob& job, Deadline deadline) {
    std::unique_lock<std::mutex> lock(job.mutex);
    if (job.finished.wait_until(lock, deadline, [&job] { return job.done; })) return true;
    // Threads cannot be killed safely: the worker's transfer is dropped and
    // it ends on its own; whatever it does from now on is ignored.
    job.stop = true;
    if (!job.abandoned) {
        job.abandoned = true;
        Abandoned& abandoned = TheAbandoned();
        std::lock_guard<std::mutex> count(abandoned.mutex);
        ++abandoned.live;
    }
    return false;
}

FetchFailure TimeLimitPassed() { return {.reason = kTimeLimitKind, .kind = kTimeLimitKind}; }

FetchFailure NoWorker() {
    return {.reason = "Failed to start a thread for the fetch", .kind = "Out of memory"};
}

bool WaitForAbandonedJobs(double seconds) {
    Abandoned& abandoned = TheAbandoned();
    std::unique_lock<std::mutex> lock(abandoned.mutex);
    const auto none = [&abandoned] { return abandoned.live == 0; };
    if (seconds < 0) {
        abandoned.ended.wait(lock, none);
        return true;
    }
    return abandoned.ended.wait_for(lock, std::chrono::duration<double>(seconds), none);
}
