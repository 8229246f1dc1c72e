#include "cli/interrupt.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "fetch/rendered_page.h"
#include "harvest/download_file.h"

namespace {

// SIGUSR1 only wakes the watching thread when the program ends normally.
sigset_t WatchedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    return set;
}

}  // namespace

InterruptWatch::InterruptWatch() {
    const sigset_t set = WatchedSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    thread_ = std::thread([this] { Watch(); });
}

InterruptWatch::~InterruptWatch() {
    pthread_kill(thread_.native_handle(), SIGUSR1);
    thread_.join();
}

void InterruptWatch::Add(const std::filesystem::path& runFolder) {
    std::lock_guard<std::mutex> lock(mutex_);
    folders_.push_back(runFolder);
}

void InterruptWatch::Watch() {
    const sigset_t set = WatchedSignals();
    int signal = 0;
    if (sigwait(&set, &signal) != 0 || signal == SIGUSR1) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& folder : folders_) RemovePartFiles(folder);
    }
    // Nor a browser still rendering a run's page, nor its profile.
    EndAllRenderings();
    std::fflush(stdout);
    std::fflush(stderr);
    // The runs stop where they stand; nothing of theirs is waited for.
    _exit(128 + signal);
}
