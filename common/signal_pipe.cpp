#include "common/signal_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace {

std::atomic<int> signalPipe{-1};

// Runs on whichever thread the signal came to (SIGPIPE comes to the thread
// that wrote): only hands the number on.
extern "C" void OnSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    if (const int fd = signalPipe.load(); fd >= 0) {
        const ssize_t written = ::write(fd, &number, 1);
        (void)written;  // a full pipe holds a signal already
    }
    errno = saved;
}

void SetHandler(const std::vector<int>& signals, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : signals) ::sigaction(signal, &action, nullptr);
}

}  // namespace

SignalPipe::SignalPipe(std::span<const int> which) : signals_(which.begin(), which.end()) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        read_ = ends[0];
        write_ = ends[1];
    }
    signalPipe = write_;
    SetHandler(signals_, &OnSignal);
}

SignalPipe::~SignalPipe() {
    SetHandler(signals_, SIG_DFL);
    signalPipe = -1;
    for (const int fd : {read_, write_})
        if (fd >= 0) ::close(fd);
}

int SignalPipe::take() {
    unsigned char number = 0;
    int last = 0;
    while (read_ >= 0 && ::read(read_, &number, 1) == 1) last = number;
    return last;
}
