#include "cli/interrupt.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "render/rendered_page.h"

InterruptWatch::InterruptWatch(PartFiles& files)
    : files_(files),
      signals_(kEndingSignals),
      stop_(::eventfd(0, EFD_CLOEXEC)) {
    thread_ = std::thread([this] { Watch(); });
}

InterruptWatch::~InterruptWatch() {
    const std::uint64_t one = 1;
    const ssize_t written = ::write(stop_, &one, sizeof one);
    (void)written;
    thread_.join();
    if (stop_ >= 0) ::close(stop_);
}

void InterruptWatch::Watch() {
    pollfd watched[] = {{signals_.readEnd(), POLLIN, 0}, {stop_, POLLIN, 0}};
    int signal = 0;
    for (;;) {
        if (::poll(watched, 2, -1) < 0 && errno != EINTR) return;
        if (watched[1].revents != 0) return;
        if ((watched[0].revents & POLLIN) != 0 && (signal = signals_.take()) != 0) break;
    }
    // No download makes a file from now on; those made are removed, and
    // the transfers still writing into them write into nothing.
    files_.Close();
    // Nor a browser still rendering a run's page, nor its profile.
    EndAllRenderings();
    std::fflush(stdout);
    std::fflush(stderr);
    // The runs stop where they stand; nothing of theirs is waited for.
    _exit(128 + signal);
}
