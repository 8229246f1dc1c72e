// What a run did, tallied from its events, and its one-line summary.
#pragma once

#include <cstdint>
#include <map>

#include "common/text.h"
#include "harvest/run_events.h"

struct RunTally {
    size_t links = 0;       // harvested candidates
    size_t handled = 0;     // candidates begun (skipped or downloaded)
    size_t downloaded = 0;
    size_t kept = 0;
    std::uint64_t bytesKept = 0;
    size_t filtered = 0;    // skipped by the link filter
    size_t duplicate = 0;   // skipped as an address already handled
    size_t notPicture = 0;  // deleted: looks like a web page
    size_t small = 0;       // deleted: under 200 KB
    size_t sameContent = 0; // deleted: equal to a file kept earlier
    size_t failed = 0;      // deleted: the fetch brought nothing
    size_t notSaved = 0;    // could not be written or renamed
    // Failed fetches (the probe, the page, downloads) by the kind of failure.
    std::map<Text, size_t> failures;
    bool downloading = false;
    bool completed = false;

    size_t Deleted() const { return notPicture + small + sameContent + failed; }
    size_t Skipped() const { return filtered + duplicate; }
    // Every candidate handled and every file saved where it belongs.
    bool Succeeded() const { return completed && notSaved == 0; }
};

void CountEvent(RunTally& tally, const RunEvent& event);

// "URL: completed, 12 links, 8 downloaded, 5 kept (…), …", no newline;
// when fetches failed, it ends in ", 3 fetches failed (2 Timeout was
// reached, 1 Couldn't connect to server)".
Text SummaryLine(const Text& url, const RunTally& tally);

// "address: reason" for an event whose fetch failed, both shown as entries
// show what comes from a page; empty for any other event. No newline.
Text FailureLine(const RunEvent& event);

// The entry as one or more lines for a terminal or a file: "*" before the
// message, every "\r\n" inside it a plain newline, and a final newline.
Text EntryLines(const Text& entry);
