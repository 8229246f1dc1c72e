/*
 * Turns signals into event-loop calls. A signal makes the pipe's read end readable, the notifier
 * fires takeSignal, and takeSignal records the signal and calls `quit`.
 */
#include "app/quit_signals.h"

#include <QSocketNotifier>

#include <csignal>

namespace {
constexpr int kQuitSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
}

QuitSignals::QuitSignals(std::function<void()> quit, QObject* parent)
    : QObject(parent), quit_(std::move(quit)), signals_(kQuitSignals) {
    // With no readable end, no notifier is made and `quit` is never called.
    if (signals_.readEnd() < 0) return;
    notifier_ = new QSocketNotifier(signals_.readEnd(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::takeSignal);
}

// The notifier goes before the pipe it watches.
QuitSignals::~QuitSignals() { delete notifier_; }

void QuitSignals::takeSignal() {
    const int signal = signals_.take();
    // A zero from take means no signal was waiting.
    if (signal == 0) return;
    received_ = signal;
    if (quit_) quit_();
}
