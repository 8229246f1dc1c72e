// A one-line "candidate n of N" display on a terminal, redrawn in place.
#pragma once

#include <cstdio>

#include "common/text.h"

class ProgressLine {
public:
    // Draws on `out` only when `enabled`; otherwise every call does nothing.
    ProgressLine(std::FILE* out, bool enabled) : out_(out), enabled_(enabled) {}
    ~ProgressLine() { Clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void Show(size_t n, size_t total);
    // Removes the line, so that other output starts on a clean line.
    void Clear();
    // Draws the last shown line again after other output.
    void Redraw();

private:
    std::FILE* out_;
    bool enabled_;
    bool shown_ = false;
    Text line_;
};

// "candidate 3 of 120"
Text ProgressText(size_t n, size_t total);
