// What a run takes from outside: the window (or any other driver) fills one
// of these and hands it to AnalysisThread. Tests pass loopback addresses, a
// temporary folder and a fixed clock instead of the real ones.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>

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

// Takes the pieces of a body as they arrive; false stops the download.
using BodySink = std::function<bool(const std::uint8_t* data, size_t size)>;

// Starts a download and gives the call that waits for its end: true when
// the whole body reached the sink. Dropping that call (its last copy) gives
// up a download still going; once it has returned, or is gone, the sink is
// not called again.
using StartDownload = std::function<std::function<bool()>(const Text& url, BodySink sink)>;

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
    // One download: the body, or empty on any failure or timeout.
    std::function<Bytes(const Text&)> fetch;
    // Optional: fetches the page as `fetch` does and also gives the address
    // it ended at after its redirects, which the page's relative links are
    // resolved against. Empty: the page is fetched with `fetch` and the
    // address asked for stands for the final one.
    std::function<Bytes(const Text& url, Text& finalAddress)> fetchPage;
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
