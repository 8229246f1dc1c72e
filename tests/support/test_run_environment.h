// The environment of a run as the tests build it: the log kept in memory,
// the options owned by the test, a fixed clock and the real FetchUrl.
#pragma once

#include <atomic>
#include <filesystem>

#include "common/text.h"
#include "fetch/fetch_url.h"
#include "harvest/entry_text.h"
#include "harvest/run_environment.h"
#include "run_checks.h"

namespace runcheck {

// The two options of a run, at their defaults until a test sets them.
struct RunOptions {
    std::atomic<int> filter{1};
    std::atomic<int> compat{0};
};

// What differs between the tests' runs.
struct RunSetup {
    Text address{};                            // what the address box holds
    std::filesystem::path runs{};              // receives the run's folder
    ClockReading clock{2021, 3, 3, 14, 5, 3};  // names the run's folder
    Text probe{};                              // empty: the run checks no network
    double fetchLimit = 20;                    // seconds for each fetch
};

// Every entry goes to `log`; the options are read from `options` while the
// run goes. A test changes the result further where it needs to.
inline RunEnvironment TestRunEnvironment(const RunSetup& setup, Log& log, const RunOptions& options) {
    RunEnvironment env;
    env.输入框 = [address = setup.address] { return address; };
    env.report = LogEntriesTo([&log](const Text& entry) { log.push_back(entry); });
    env.FilterOn = &options.filter;
    env.CompatOn = &options.compat;
    env.runsFolder = setup.runs;
    env.localClock = [clock = setup.clock] { return clock; };
    env.probeAddress = setup.probe;
    env.fetch = [limit = setup.fetchLimit](const Text& url) { return FetchUrl(url, {.timeLimitSeconds = limit}); };
    return env;
}

}  // namespace runcheck
