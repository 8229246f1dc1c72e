// Waiting for something another thread or process does, instead of sleeping
// for a time that a loaded machine may not keep to. Every wait has a
// generous bound, so a thing that never happens fails its test instead of
// hanging the suite.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace testwait {

// Far beyond any wait a working test needs, even under a sanitizer.
inline constexpr double kGenerousSeconds = 30;

// Set once by one thread, waited for by others.
class Flag {
public:
    void Set() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            set_ = true;
        }
        changed_.notify_all();
    }
    // True once set; false when `seconds` passed first.
    bool WaitFor(double seconds = kGenerousSeconds) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return set_; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool set_ = false;
};

// Asks `done` until it says yes, for what gives no notice of its own (a
// file another process writes, a process's state in /proc); false when
// `seconds` passed first.
inline bool WaitUntil(const std::function<bool()>& done, double seconds = kGenerousSeconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace testwait
