// What a run takes from outside: the window (or any other driver) fills one
// of these and hands it to AnalysisThread. Tests pass loopback addresses, a
// temporary folder and a fixed clock instead of the real ones.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include "common/byte_sink.h"
#include "common/text.h"
#include "harvest/run_events.h"

// One reading of the local clock, to the second; hour 0 to 23.
struct ClockReading {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// How a download ended.
struct DownloadOutcome {
    bool complete = false;  // the whole body reached the sink
    long status = 0;        // the last answer's HTTP status; 0 when none came
    FetchFailure failure = FetchFailure();  // why the fetch failed, when it did
};

// One download under way. Its time limit counts from the first wait, so a
// download started early is not cut short for the time it spent before it
// was waited for. Destroying it gives up a download still going; once it is
// gone, or Wait has returned, the sink is not called again.
class RunningDownload {
public:
    virtual ~RunningDownload() = default;
    // Whether it has ended, without waiting and without starting its limit.
    virtual bool Ended() = 0;
    // Waits up to `seconds` (and never past its limit); true once it ended
    // or its limit passed.
    virtual bool WaitFor(double seconds) = 0;
    // Waits until it ended or its limit passed. Asked again, gives the same.
    virtual DownloadOutcome Wait() = 0;
};

// Starts a download whose body streams into the sink.
using StartDownload = std::function<std::unique_ptr<RunningDownload>(const Text& url, BodySink sink)>;

// A RunningDownload over any fetch that has these calls (the streamed
// fetch of the internet layer, in the program).
template <typename Fetch>
class DownloadOver : public RunningDownload {
public:
    explicit DownloadOver(Fetch fetch) : fetch_(std::move(fetch)) {}
    bool Ended() override { return fetch_.Ended(); }
    bool WaitFor(double seconds) override { return fetch_.WaitFor(seconds); }
    DownloadOutcome Wait() override {
        const bool complete = fetch_.Wait();
        return {complete, fetch_.Status(), fetch_.Failure()};
    }

private:
    Fetch fetch_;
};

class PartFiles;

struct RunEnvironment {
    // Reads the current text of the address box.
    std::function<Text()> 输入框;
    // Told every event of the run, in order. Runs going at the same time
    // call it from their own threads, so it must take each event in one step.
    RunReport report;
    // The two options, owned and written by the caller (0 or 1); the run
    // reads them at every test that uses them.
    const std::atomic<int>* FilterOn = nullptr;
    const std::atomic<int>* CompatOn = nullptr;
    // The folder that receives the run's own folder (the program's folder).
    std::filesystem::path runsFolder;
    // Read once per run, for the run folder's name.
    std::function<ClockReading()> localClock;
    // Fetched to see whether the internet can be reached. Empty: the run
    // makes no such check and reports none.
    Text probeAddress;
    // One download: the body, or empty (and why, when the fetch tells) on
    // any failure or timeout.
    std::function<Fetched(const Text&)> fetch;
    // Optional: fetches the page as `fetch` does and also gives the address
    // it ended at after its redirects, which the page's relative links are
    // resolved against. Empty: the page is fetched with `fetch` and the
    // address asked for stands for the final one.
    std::function<Fetched(const Text& url, Text& finalAddress)> fetchPage;
    // Optional: starts a download whose body streams into a sink, under the
    // same rules and time limit as `fetch`; several may go at once. Without
    // it each candidate is fetched with `fetch` at its turn.
    StartDownload startDownload;
    // Optional: starts a browser on the page address and gives the way to
    // take the page as the browser shows it once its scripts have run. The
    // taking waits within the browser's own time limit and gives the empty
    // text when there is no browser or it failed; dropping it ends the
    // browser. Empty: the run harvests the page's source alone.
    std::function<std::function<Text()>(const Text& pageAddress)> startRender;
    // Optional, owned by the driver: every file a download writes is made
    // through it, so the driver can end its runs where they stand and
    // remove what they leave (see PartFiles). Empty: the files are made
    // directly.
    PartFiles* partFiles = nullptr;
    // After the quoted links, look for the pictures the page shows in every
    // other way it names them (harvest/picture_pass.h).
    bool picturePass = true;
};

// What the address box shows while it is empty: not an address.
inline constexpr const char* kAddressHint = " 请输入URL……";

// The real probe: the home page of a large site that stays reachable where
// the photo site may be blocked, and answers even a bare client with well
// over 500 bytes.
inline constexpr const char* kProbeAddress = "https://www.baidu.com/";

// The machine's local clock, read once.
ClockReading ReadLocalClock();
