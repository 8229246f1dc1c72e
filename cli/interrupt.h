// The signals that end a program from outside (Ctrl-C, SIGTERM, the
// terminal closed, SIGQUIT, the reader of a pipe gone, ...) end kestrix-get
// at once, but first stop its downloads, end its browsers and remove the
// files its runs left half done, with the browsers' profiles. Exit status
// 128 + the signal.
#pragma once

#include <csignal>
#include <thread>

#include "common/signal_pipe.h"
#include "harvest/download_file.h"

// The signals InterruptWatch ends the program on: those whose default is
// to end it and that another process or the terminal sends. SIGXFSZ is not
// one: kestrix-get ignores it, and a write past the limit fails instead.
inline constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE,
                                         SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU};

class InterruptWatch {
public:
    // Watches for those signals on a thread of its own until destroyed;
    // `files` holds the runs' files and must outlive this.
    explicit InterruptWatch(PartFiles& files);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

private:
    void Watch();

    PartFiles& files_;
    SignalPipe signals_;
    int stop_ = -1;  // an eventfd only this object writes to
    std::thread thread_;
};
