// What every time-limited fetch shares: a job run on a reused worker thread
// that the caller waits for until its time limit, and gives up on after it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "common/fetch_failure.h"

using Deadline = std::chrono::steady_clock::time_point;

// A time limit of 0 (or less) means 90 seconds; counted from now.
Deadline DeadlineAfter(double limitSeconds);

// Shared by the caller and the worker, so a worker given up on only ever
// touches what it still owns itself.
struct FetchJob {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;       // guarded by mutex
    bool abandoned = false;  // guarded by mutex
    std::atomic<bool> stop{false};
};

// Runs work(job) on a worker of the pool, then marks the job done. Workers
// are reused; a new one starts only when none is idle. False when no worker
// could be had.
bool StartJob(std::shared_ptr<FetchJob> job, std::function<void()> work);

// Waits until the job is done or the deadline passed; true when done. Past
// the deadline the job is told to stop and counted as abandoned until it
// ends (its transfer is dropped soon after).
bool WaitOrAbandon(FetchJob& job, Deadline deadline);

// Waits up to `seconds` (< 0: for ever) until every abandoned job has ended;
// true when none is left.
bool WaitForAbandonedJobs(double seconds);

// Why a job brought nothing when it was given up at its limit, or when no
// worker could be had for it.
FetchFailure TimeLimitPassed();
FetchFailure NoWorker();
