// One run of kestrix-get: the window's run for one address, its entries
// printed as they come and its summary at the end.
#pragma once

#include <cstdio>

#include "cli/options.h"
#include "cli/run_summary.h"

class PartFiles;

struct RunStreams {
    std::FILE* log = stdout;      // the entries, unless quiet
    std::FILE* summary = stderr;  // the summary line and the progress line
    bool progress = false;        // draw "candidate n of N"
    // Where the runs make their files, when the caller may end them.
    PartFiles* partFiles = nullptr;
};

// Runs AnalysisThread for `url` with the options and returns its tally;
// the summary line has been written when it returns.
RunTally SingleRun(const CliOptions& options, const Text& url, const RunStreams& streams);
