// What a run does, as events. The run reports nothing else; the drivers turn
// each event into a log entry (harvest/entry_text.h), and kestrix-get also
// counts them for its summary.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "common/fetch_failure.h"
#include "common/text.h"

enum class RunEventKind {
    Started,
    NoAddress,
    ProbeStarted,
    ProbePassed,
    ProbeFailed,         // address, failure
    PageFetchStarted,
    PageFetchFailed,     // address, failure
    ParsingStarted,
    DownloadingStarted,  // count: the candidates harvested; path: the run folder
    PicturePassStarted,  // count: the pictures the picture pass adds
    CandidateSkipped,    // n, address, skip
    DownloadStarted,     // n, address
    FileDeleted,         // n, address, deletion, fetchFailed, failure, path
    FileKept,            // n, address, kb, bytes, path
    FolderNotCreated,    // path
    RunEnded,
};

enum class SkipReason { FilterRules, DuplicateAddress };

enum class DeletionReason { NotPicture, Under200KB, SameContent, DownloadFailed, NotSaved };

struct RunEvent {
    RunEventKind kind = RunEventKind::Started;
    long long n = 0;  // the candidate's number, from 1
    Text address = Text();
    size_t count = 0;
    SkipReason skip = SkipReason::FilterRules;
    DeletionReason deletion = DeletionReason::NotPicture;
    // The download brought nothing: the fetch failed or timed out. A file
    // deleted for another reason (too small, say) may still be one.
    bool fetchFailed = false;
    // Why the fetch of `address` failed, when it did; a fetch that brought
    // an empty or short answer did not fail.
    FetchFailure failure = FetchFailure();
    long long kb = 0;
    std::uint64_t bytes = 0;
    std::filesystem::path path = std::filesystem::path();
};

using RunReport = std::function<void(const RunEvent&)>;
