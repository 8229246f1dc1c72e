// One LogLine into the window's log box when the box already holds N
// entries: the cost must not grow with N, since every run adds to the same
// log and nothing ever shortens it. Each timed append is taken out again
// (untimed), so the log stays at N entries throughout.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTextCursor>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "app/edit_boxes.h"
#include "app/run_log.h"

namespace {

const Text kEntry = "下载第123个文件：http://h.example/photo/123456789/q%3D80_m%3D2000/v2.jpg";

// The last entry's line removed again: its "\n*..." block and the break before it.
void RemoveLastEntry(QPlainTextEdit& box) {
    QTextCursor cursor(box.document());
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
    cursor.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

// A box of the size and kind the window uses, shown, as in the window,
// holding `entries` entries.
void Fill(LogBox& box, int entries) {
    box.resize(442, 235);
    box.show();
    for (int i = 0; i < entries; ++i) LogLine(box, kEntry);
    QCoreApplication::processEvents();
}

// LogLine alone: the insertion at the end, the caret and the scrolling.
void BM_LogLine(benchmark::State& state) {
    LogBox box;
    Fill(box, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        LogLine(box, kEntry);
        state.PauseTiming();
        RemoveLastEntry(box);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["entries"] = box.document()->blockCount() - 1;
}
BENCHMARK(BM_LogLine)->Arg(100)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// LogLine and the event loop turn that follows, in which the box lays out
// and paints its new end: what one entry costs the window.
void BM_LogLineShown(benchmark::State& state) {
    LogBox box;
    Fill(box, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        LogLine(box, kEntry);
        QCoreApplication::processEvents();
        state.PauseTiming();
        RemoveLastEntry(box);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["entries"] = box.document()->blockCount() - 1;
}
BENCHMARK(BM_LogLineShown)->Arg(100)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// Runs `logging` on a thread of its own, as a run logs, while this thread
// serves the window's events until the box holds `lines` lines. Gives the
// logging thread's own time in seconds.
double LogFromRun(LogBox& box, int lines, const std::function<void()>& logging) {
    std::atomic<bool> done{false};
    double seconds = 0;
    const auto start = std::chrono::steady_clock::now();
    std::thread run([&] {
        logging();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        done = true;
    });
    while (!done || box.document()->blockCount() < lines) QCoreApplication::processEvents();
    run.join();
    return seconds;
}

// What a run sees: `count` entries logged from a thread of its own. Timed
// until the last entry is in the box; `run_s` is the logging thread's time.
void BM_RunEntries(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    double runSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        LogBox box;
        Fill(box, 0);
        state.ResumeTiming();
        runSeconds = LogFromRun(box, count + 1, [&] {
            for (int i = 0; i < count; ++i) LogLine(box, kEntry);
        });
    }
    state.counters["run_s"] = runSeconds;
}
BENCHMARK(BM_RunEntries)->Arg(20'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One entry of `bytes` bytes (a very long link) from a run's thread, then a
// short one: timed until the short one is in the box and the box repainted.
void BM_LongEntry(benchmark::State& state) {
    const Text longEntry = "下载：http://h.example/" + Text(static_cast<size_t>(state.range(0)), 'a');
    for (auto _ : state) {
        state.PauseTiming();
        LogBox box;
        Fill(box, 0);
        state.ResumeTiming();
        LogFromRun(box, 3, [&] {
            LogLine(box, longEntry);
            LogLine(box, kEntry);
        });
        box.repaint();
    }
}
BENCHMARK(BM_LongEntry)->Arg(5 << 10)->Arg(60 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
