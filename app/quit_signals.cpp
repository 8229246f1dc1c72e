#include "app/quit_signals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace {

constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Where the handler writes the signal's number: all it can reach is global.
std::atomic<int> signalPipe{-1};

extern "C" void OnQuitSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    if (const int fd = signalPipe.load(); fd >= 0) {
        const ssize_t written = ::write(fd, &number, 1);
        (void)written;  // a full pipe holds a quit already
    }
    errno = saved;
}

void SetHandler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kQuitSignals) ::sigaction(signal, &action, nullptr);
}

}  // namespace

QuitSignals::QuitSignals(std::function<void()> quit, QObject* parent) : QObject(parent), quit_(std::move(quit)) {
    if (::pipe2(ends_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = new QSocketNotifier(ends_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::takeSignal);
    signalPipe = ends_[1];
    SetHandler(&OnQuitSignal);
}

QuitSignals::~QuitSignals() {
    SetHandler(SIG_DFL);
    signalPipe = -1;
    delete notifier_;
    for (const int fd : ends_)
        if (fd >= 0) ::close(fd);
}

void QuitSignals::takeSignal() {
    unsigned char number = 0;
    bool any = false;
    while (::read(ends_[0], &number, 1) == 1) any = true;
    if (!any) return;
    received_ = number;
    if (quit_) quit_();
}
