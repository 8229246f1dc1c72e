/*
 * Wires one run's environment to the command-line options, runs AnalysisThread and, through the
 * report callback, tallies and prints each event as it comes. All fetches share one FetchOptions
 * built from the proxy and time limit. The progress line sits on the summary stream and is cleared
 * before other output and before the final summary.
 */
#include "cli/single_run.h"

#include <atomic>

#include "cli/progress.h"
#include "fetch/fetch_stream.h"
#include "fetch/fetch_url.h"
#include "harvest/analysis_thread.h"
#include "harvest/entry_text.h"
#include "render/rendered_page.h"

namespace {

void Write(std::FILE* out, const Text& text) {
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

Text ProbeAddress(const CliOptions& o) {
    // Empty when the probe is off; an empty probe text falls back to the built-in address.
    if (!o.probeOn) return Text();
    return o.probe.empty() ? Text(kProbeAddress) : o.probe;
}

}  // namespace

RunTally SingleRun(const CliOptions& o, const Text& url, const RunStreams& streams) {
    // The environment reads these through pointers; here they keep one value for the whole run.
    const std::atomic<int> filterOn{o.filter ? 1 : 0};
    const std::atomic<int> compatOn{o.compat ? 1 : 0};
    RunTally tally;
    ProgressLine progress(streams.summary, streams.progress && !o.quiet);

    RunEnvironment env;
    env.输入框 = [&url] { return url; };
    env.FilterOn = &filterOn;
    env.CompatOn = &compatOn;
    env.runsFolder = o.runsFolder;
    env.localClock = ReadLocalClock;
    env.probeAddress = ProbeAddress(o);
    env.partFiles = streams.partFiles;
    const FetchOptions fetchOptions{.proxy = o.proxy, .timeLimitSeconds = o.timeoutSeconds};
    env.fetch = [&fetchOptions](const Text& address) { return FetchWithFailure(address, fetchOptions); };
    env.fetchPage = [&fetchOptions](const Text& address, Text& finalAddress) {
        // A copy per call, so the final address goes only into this caller's text.
        FetchOptions page = fetchOptions;
        page.finalUrl = &finalAddress;
        return FetchWithFailure(address, page);
    };
    env.picturePass = o.picturePass;
    env.startDownload = [&fetchOptions](const Text& address, BodySink sink) -> std::unique_ptr<RunningDownload> {
        return std::make_unique<DownloadOver<PendingFetch>>(StartFetch(address, fetchOptions, std::move(sink)));
    };
    if (o.render)
        env.startRender = [proxy = o.proxy](const Text& page) { return StartRendering(page, {.proxy = proxy}); };
    env.report = [&](const RunEvent& event) {
        const size_t handledBefore = tally.handled;
        CountEvent(tally, event);
        // Quiet runs still tally every event; only the printing is skipped.
        if (o.quiet) return;
        progress.Clear();
        if (const Text failure = FailureLine(event); !failure.empty())
            Write(streams.summary, "kestrix-get: " + failure + "\n");
        Write(streams.log, EntryLines(RenderEntry(event)));
        // Only a begun candidate moves the count; other events just redraw the same line below the
        // entry.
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
