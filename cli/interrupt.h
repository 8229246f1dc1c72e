// SIGINT and SIGTERM end kestrix-get at once, as the window's Esc ends the
// window program, but first remove the part files of its runs, so that no
// half-downloaded file is left behind. Exit status 128 + the signal.
#pragma once

#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

class InterruptWatch {
public:
    // Blocks the two signals in this thread and in every thread started
    // after it, and watches for them on a thread of its own. Make it before
    // any other thread starts.
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // A run folder whose part files go when a signal comes.
    void Add(const std::filesystem::path& runFolder);

private:
    void Watch();

    std::mutex mutex_;
    std::vector<std::filesystem::path> folders_;
    std::thread thread_;
};
