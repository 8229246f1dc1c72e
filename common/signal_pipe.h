// Signals that end a program, turned into bytes on a pipe: the handler only
// writes the signal's number, and the program reads it where it can act
// safely (an event loop, a thread of its own). A pipe only this object
// holds means no other process can trigger or switch off that handling.
#pragma once

#include <span>
#include <vector>

class SignalPipe {
public:
    // Installs the handler for the signals `which` names. One object at a
    // time: a handler reaches only what is global.
    explicit SignalPipe(std::span<const int> which);
    // The signals act as by default again.
    ~SignalPipe();
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    // Readable (non-blocking) once a signal came; -1 if no pipe could be made.
    int readEnd() const { return read_; }
    // Drains the pipe: the last signal that came, 0 if none.
    int take();

private:
    std::vector<int> signals_;
    int read_ = -1;
    int write_ = -1;
};
