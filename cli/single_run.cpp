#include "cli/single_run.h"

#include <atomic>

#include "cli/progress.h"
#include "fetch/fetch_url.h"
#include "harvest/analysis_thread.h"

namespace {

// Long enough to pass the run's network check; stands in for the probe's
// answer when the check is turned off.
const Bytes kProbeStandIn(512, 'x');

void Write(std::FILE* out, const Text& text) {
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

}  // namespace

RunTally SingleRun(const CliOptions& o, const Text& url, const RunStreams& streams) {
    const std::atomic<int> filterOn{o.filter ? 1 : 0};
    const std::atomic<int> compatOn{o.compat ? 1 : 0};
    RunTally tally;
    std::uint64_t lastBodySize = 0;
    bool probed = false;
    ProgressLine progress(streams.summary, streams.progress && !o.quiet);

    RunEnvironment env;
    env.输入框 = [&url] { return url; };
    env.FilterOn = &filterOn;
    env.CompatOn = &compatOn;
    env.runsFolder = o.runsFolder;
    env.localClock = ReadLocalClock;
    env.probeAddress = o.probe.empty() ? Text(kProbeAddress) : o.probe;
    env.fetch = [&](const Text& address) {
        // The run's first fetch is always its network check.
        const bool isProbe = !probed;
        probed = true;
        if (isProbe && !o.probeOn) return kProbeStandIn;
        Bytes body = FetchUrl(address, {.timeLimitSeconds = o.timeoutSeconds});
        lastBodySize = body.size();
        return body;
    };
    env.candidatesFound = [&](size_t n) { tally.links = n; };
    env.LogLine = [&](const Text& entry) {
        const size_t handledBefore = tally.handled;
        CountEntry(tally, entry, lastBodySize);
        if (o.quiet) return;
        progress.Clear();
        Write(streams.log, EntryLines(entry));
        if (tally.handled != handledBefore)
            progress.Show(tally.handled, tally.links);
        else
            progress.Redraw();
    };

    AnalysisThread(env);
    progress.Clear();
    Write(streams.summary, "kestrix-get: " + SummaryLine(url, tally) + "\n");
    return tally;
}
