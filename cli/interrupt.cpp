#include "cli/interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "render/rendered_page.h"

namespace {

// Where the handler writes the signal's number. A handler can reach only
// what is global; this is all it reaches.
std::atomic<int> signalPipe{-1};

// Runs on whichever thread the signal came to (SIGPIPE comes to the thread
// that wrote): only hands the number on.
extern "C" void OnEndingSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    const int fd = signalPipe.load();
    if (fd >= 0) {
        const ssize_t written = ::write(fd, &number, 1);
        (void)written;  // a full pipe holds an ending already
    }
    errno = saved;
}

void SetHandler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kEndingSignals) ::sigaction(signal, &action, nullptr);
}

}  // namespace

InterruptWatch::InterruptWatch(PartFiles& files) : files_(files) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        signalRead_ = ends[0];
        signalWrite_ = ends[1];
    }
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    signalPipe = signalWrite_;
    SetHandler(&OnEndingSignal);
    thread_ = std::thread([this] { Watch(); });
}

InterruptWatch::~InterruptWatch() {
    SetHandler(SIG_DFL);
    const std::uint64_t one = 1;
    const ssize_t written = ::write(stop_, &one, sizeof one);
    (void)written;
    thread_.join();
    signalPipe = -1;
    for (const int fd : {signalRead_, signalWrite_, stop_})
        if (fd >= 0) ::close(fd);
}

void InterruptWatch::Watch() {
    pollfd watched[] = {{signalRead_, POLLIN, 0}, {stop_, POLLIN, 0}};
    unsigned char signal = 0;
    for (;;) {
        if (::poll(watched, 2, -1) < 0 && errno != EINTR) return;
        if (watched[1].revents != 0) return;
        if ((watched[0].revents & POLLIN) != 0 && ::read(signalRead_, &signal, 1) == 1) break;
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
