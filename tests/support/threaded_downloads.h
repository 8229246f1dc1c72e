// A stand-in for the streaming download start, for run tests: each download
// runs FetchUrl on a thread of its own and hands the body to the sink in
// pieces. Counts how many are under way at once.
#pragma once

#include <algorithm>
#include <atomic>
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

class ThreadedDownload {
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
              result_ = ok;
              --count_.now;
          }) {
        ++count_.started;
    }
    ~ThreadedDownload() {
        if (thread_.joinable()) thread_.join();
    }
    bool Wait() {
        thread_.join();
        return result_;
    }

private:
    InFlight& count_;
    bool result_ = false;
    std::thread thread_;
};

inline StartDownload ThreadedDownloads(double limit, InFlight& count) {
    return [limit, &count](const Text& url, BodySink sink) -> std::function<bool()> {
        auto download = std::make_shared<ThreadedDownload>(url, std::move(sink), limit, count);
        return [download] { return download->Wait(); };
    };
}

}  // namespace runcheck
