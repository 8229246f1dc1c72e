// The fate of one harvested link: skipped, downloaded and deleted, or kept.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "common/text.h"
#include "harvest/download_file.h"
#include "harvest/kept_files.h"
#include "harvest/run_environment.h"
#include "harvest/seen_urls.h"

enum class Verdict { Download, Filtered, Duplicate };

// The link filter (unless `compatOn`) and the duplicate check for c. Adds c
// to SeenUrls unless it is a duplicate: a link skipped by the filter joins it
// too. Depends on nothing a download brings, so it can be worked out ahead.
Verdict ScreenAddress(const Text& c, bool compatOn, SeenUrlIndex& SeenUrls);

// The link filter alone: true when c is skipped unless `compatOn`.
bool BreaksFilterRules(const Text& c);

// What has come of a download so far, counted on the way to its file.
struct DownloadProgress {
    std::atomic<std::uint64_t> bytes{0};
    std::chrono::steady_clock::time_point started;
    std::atomic<std::chrono::steady_clock::rep> firstByte{0};  // 0: none yet
};

// A candidate's download: the file it streams into and the transfer.
struct CandidateDownload {
    std::unique_ptr<DownloadFile> file;
    std::shared_ptr<DownloadProgress> progress;
    std::unique_ptr<RunningDownload> transfer;  // after `file`: it goes first
    bool ahead = false;  // started before its candidate's turn
};

// Starts downloading c into its part file in BatchFolder.
CandidateDownload StartCandidateDownload(const RunEnvironment& env, long long n, const Text& c,
                                         const std::filesystem::path& BatchFolder);

class DownloadsAhead;

// Handles candidate number `n` (counted from 1) with address `c`: applies the
// link filter and the duplicate check, downloads c into `BatchFolder` as
// n.jpg, screens the file and deletes it or renames it to
// n（大小：kbKB）.jpg. Adds c to `SeenUrls` and a kept file to
// `SeenDigests`; reports every decision through env.report. With `ahead`,
// the download may have been started before the candidate's turn.
void HandleCandidate(const RunEnvironment& env, long long n, const Text& c,
                     const std::filesystem::path& BatchFolder,
                     SeenUrlIndex& SeenUrls, KeptFiles& SeenDigests, DownloadsAhead* ahead = nullptr);
