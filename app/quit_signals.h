// The signals that end a program from outside (SIGINT, SIGTERM, SIGHUP as
// the session ends, SIGQUIT) end the window program as closing its window
// does: its runs' half-done files and browsers are removed first, instead
// of the program dying where it stands.
#pragma once

#include <QObject>

#include <functional>

#include "common/signal_pipe.h"

class QSocketNotifier;

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // From now on, each of those signals calls `quit` on this object's
    // thread, from its event loop. One object at a time.
    explicit QuitSignals(std::function<void()> quit, QObject* parent = nullptr);
    // The signals end the program again, as by default.
    ~QuitSignals() override;

    // The last signal received, 0 while none came.
    int received() const { return received_; }

private:
    void takeSignal();

    std::function<void()> quit_;
    SignalPipe signals_;
    QSocketNotifier* notifier_ = nullptr;
    int received_ = 0;
};
