/*
 * Fills a run's environment from the window and starts each run on a detached thread of its own.
 * The address box is read on the window's thread, and entries go through the run log. Fetching,
 * downloading and rendering are bound to the program's real fetch and render functions.
 */
#include "app/run_starter.h"

#include "app/main_window.h"
#include "app/options.h"
#include "app/run_log.h"
#include "app/runs_folder.h"
#include "fetch/fetch_stream.h"
#include "fetch/fetch_url.h"
#include "harvest/analysis_thread.h"
#include "harvest/entry_text.h"
#include "render/rendered_page.h"

#include <QMetaObject>
#include <QThread>

#include <system_error>
#include <thread>

namespace {

// The box belongs to the window's thread: another thread asks that thread
// for the text and waits for the answer.
Text ReadBox(QLineEdit& box) {
    // On the window's thread the box is read directly, since a blocking queued call made from that
    // same thread would wait on itself forever.
    if (QThread::currentThread() == box.thread()) return box.text().toStdString();
    Text text;
    QMetaObject::invokeMethod(
        &box, [&box, &text] { text = box.text().toStdString(); }, Qt::BlockingQueuedConnection);
    return text;
}

}  // namespace

RunEnvironment WindowRunEnvironment(MainWindow& window) {
    RunEnvironment env;
    // Only the box pointer is captured, and it is read at each call, so a run sees the text as it
    // stands when it asks.
    env.输入框 = [box = window.输入框] { return ReadBox(*box); };
    env.report = LogEntriesTo(LogLineTo(*window.输出框));
    env.partFiles = &window.partFiles;
    env.FilterOn = &FilterOn;
    env.CompatOn = &CompatOn;
    env.runsFolder = RunsFolder();
    env.localClock = ReadLocalClock;
    env.probeAddress = kProbeAddress;
    env.fetch = [](const Text& url) { return FetchWithFailure(url); };
    env.fetchPage = [](const Text& url, Text& finalAddress) {
        return FetchWithFailure(url, {.finalUrl = &finalAddress});
    };
    env.startDownload = [](const Text& url, BodySink sink) -> std::unique_ptr<RunningDownload> {
        return std::make_unique<DownloadOver<PendingFetch>>(StartFetch(url, FetchOptions(), std::move(sink)));
    };
    env.startRender = [](const Text& page) { return StartRendering(page); };
    return env;
}

void StartRun(const RunEnvironment& env) {
    try {
        // The thread gets its own copy of `env`, so the caller's copy may end as soon as StartRun
        // returns.
        std::thread([env] { AnalysisThread(env); }).detach();
    } catch (const std::system_error&) {
        // No thread, no run: the press simply does nothing.
    }
}
