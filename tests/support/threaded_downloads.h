// A stand-in for the streaming download start, for run tests: each download
// runs FetchUrl on a thread of its own and hands the body to the sink in
// pieces. Counts how many are under way at once.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <thread>

#include "fetch/fetch_url.h"
#include "harvest/run_environment.h"

namespace runcheck {

struct InFlight {
    std::atomic<int> now{0};
    std::atomic<int> most{0};
    std::atomic<int> started{0};
};

class ThreadedDownload : public RunningDownload {
public:
    ThreadedDownload(Text url, BodySink sink, double limit, InFlight& count)
        : count_(count), thread_([this, url = std::move(url), sink = std::move(sink), limit] {
              const int now = ++count_.now;
              int most = count_.most;
              while (now > most && !count_.most.compare_exchange_weak(most, now)) {}
              const Bytes body = FetchUrl(url, {.timeLimitSeconds = limit});
              bool ok = !body.empty();
              // Pieces of 64 KB, as a network brings them.
              for (size_t at = 0; ok && at < body.size(); at += 65536)
                  ok = sink(body.data() + at, std::min<size_t>(65536, body.size() - at));
              --count_.now;
              std::lock_guard<std::mutex> lock(mutex_);
              result_ = ok;
              done_ = true;
              ended_.notify_all();
          }) {
        ++count_.started;
    }
    ~ThreadedDownload() override {
        if (thread_.joinable()) thread_.join();
    }
    bool Ended() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return done_;
    }
    bool WaitFor(double seconds) override {
        std::unique_lock<std::mutex> lock(mutex_);
        return ended_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return done_; });
    }
    DownloadOutcome Wait() override {
        if (thread_.joinable()) thread_.join();
        return {result_, 0};
    }

private:
    InFlight& count_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    bool result_ = false;
    std::thread thread_;  // last: it runs as soon as it is made
};

inline StartDownload ThreadedDownloads(double limit, InFlight& count) {
    return [limit, &count](const Text& url, BodySink sink) -> std::unique_ptr<RunningDownload> {
        return std::make_unique<ThreadedDownload>(url, std::move(sink), limit, count);
    };
}

}  // namespace runcheck
