/*
 * Decides each candidate link's fate: HandleCandidate screens the address against the link filter
 * and SeenUrls, then either reports a skip or downloads it. The download is taken from
 * DownloadsAhead or started here, then waited for at the candidate's turn. FinishDownload moves
 * the body to n.jpg and runs the deletion tests, then removes the file or renames it with its size
 * and adds it to SeenDigests. Each decision goes out as a RunEvent through env.report.
 */
#include "harvest/handle_candidate.h"

#include <optional>
#include <system_error>
#include <utility>

#include "harvest/downloads_ahead.h"

namespace fs = std::filesystem;

namespace {

// An unfilled link template of the photo site's pages.
const Text kFilterText = "https://500px.com{{url}}";
// Addresses of this many bytes or fewer are filtered: a 25-byte address is skipped, a 26-byte one
// is not.
constexpr size_t kLongestFiltered = 25;
// 204,800 bytes; with the size filter on, a file of 204,799 bytes is deleted.
constexpr std::uint64_t kSmallestKept = 200 * 1024;

// A download through the one-at-a-time fetch: made when first waited
// for, so it happens at the candidate's turn.
class FetchAtTurn : public RunningDownload {
public:
    FetchAtTurn(const RunEnvironment& env, Text url, BodySink sink)
        : fetch_(env.fetch), url_(std::move(url)), sink_(std::move(sink)) {}
    bool Ended() override { return done_; }
    // The timeout is ignored: the whole fetch runs on the first call, and it always reports having
    // ended.
    bool WaitFor(double) override {
        Wait();
        return true;
    }
    DownloadOutcome Wait() override {
        if (!done_) {
            // Set before fetching, so later calls return the stored outcome instead of fetching
            // again.
            done_ = true;
            Fetched fetched = fetch_(url_);
            // An empty body is what every failed or timed-out fetch gives.
            outcome_.complete = !fetched.body.empty() && sink_(fetched.body.data(), fetched.body.size());
            outcome_.failure = std::move(fetched.failure);
        }
        return outcome_;
    }

private:
    const std::function<Fetched(const Text&)>& fetch_;
    Text url_;
    BodySink sink_;
    bool done_ = false;
    DownloadOutcome outcome_;
};

// The file's sink, counting what passes.
BodySink CountingSink(BodySink sink, std::shared_ptr<DownloadProgress> progress) {
    return [sink = std::move(sink), progress = std::move(progress)](const std::uint8_t* data, size_t size) {
        // fetch_add returns the count before this chunk, so only the first non-empty chunk stamps
        // the time; an empty first chunk leaves the count at 0.
        if (progress->bytes.fetch_add(size) == 0 && size > 0)
            progress->firstByte = std::chrono::steady_clock::now().time_since_epoch().count();
        return sink(data, size);
    };
}

void ReportSkip(const RunEnvironment& env, long long n, const Text& c, Verdict verdict) {
    // Any verdict but Filtered is reported as a duplicate; HandleCandidate never sends Download
    // here.
    const SkipReason why = verdict == Verdict::Filtered ? SkipReason::FilterRules : SkipReason::DuplicateAddress;
    env.report(RunEvent{.kind = RunEventKind::CandidateSkipped, .n = n, .address = c, .skip = why});
}

// `deleted` tells which candidate and why its fetch failed, if it did.
void ReportNotSaved(const RunEnvironment& env, RunEvent deleted, const fs::path& path) {
    deleted.deletion = DeletionReason::NotSaved;
    deleted.path = path;
    env.report(deleted);
}

// The screening tests in their order, on the file as written. Whether and
// why the file goes.
std::optional<DeletionReason> DeletionFor(const RunEnvironment& env, const DownloadFile& file,
                                          const fs::path& path, KeptFiles& SeenDigests) {
    // The order decides the reported reason: an empty file that passes the first test while the
    // size filter is on is reported as Under200KB, not DownloadFailed.
    if (env.CompatOn->load() == 0 && file.HttpBeforeZero()) return DeletionReason::NotPicture;
    if (env.FilterOn->load() == 1 && file.size() < kSmallestKept) return DeletionReason::Under200KB;
    // Comes after the two cheap tests, so a digest is only ever computed for a file they let
    // through.
    if (SeenDigests.HasSameContent(path, file.size())) return DeletionReason::SameContent;
    // An empty file is what every failed or timed-out fetch leaves.
    if (file.size() == 0) return DeletionReason::DownloadFailed;
    return std::nullopt;
}

fs::path AcceptedPath(const fs::path& BatchFolder, long long n, long long kb) {
    // Candidate 7 at 300 KB becomes 7（大小：300KB）.jpg.
    return BatchFolder / (NumberText(n) + "（大小：" + NumberText(kb) + "KB）.jpg");
}

// Once the download of candidate n (address c) ended, screens the file
// and keeps or deletes it.
void FinishDownload(const RunEnvironment& env, long long n, const Text& c, CandidateDownload started,
                    DownloadOutcome outcome, const fs::path& BatchFolder, KeptFiles& SeenDigests) {
    DownloadFile& file = *started.file;
    // The transfer is destroyed before the file is finished or moved, the same order its member
    // placement gives on destruction.
    started.transfer.reset();
    if (!outcome.complete) file.Discard();
    RunEvent deleted{.kind = RunEventKind::FileDeleted, .n = n, .address = c};
    if (!outcome.complete) deleted.failure = std::move(outcome.failure);
    // Only a whole body ever stands under a picture's name.
    const fs::path downloadPath = BatchFolder / (NumberText(n) + ".jpg");
    if (!file.Finish() || !file.MoveTo(downloadPath)) {
        ReportNotSaved(env, std::move(deleted), downloadPath);
        return;
    }

    std::error_code ignored;
    if (const auto reason = DeletionFor(env, file, downloadPath, SeenDigests)) {
        deleted.deletion = *reason;
        // Flags an empty file even when an earlier test, such as the size test, gave the reason.
        deleted.fetchFailed = file.size() == 0;
        deleted.path = downloadPath;
        env.report(deleted);
        fs::remove(downloadPath, ignored);
        return;
    }

    // Truncates: 307,199 bytes gives 299 KB.
    const long long kb = static_cast<long long>(file.size() / 1024);
    const fs::path acceptedPath = AcceptedPath(BatchFolder, n, kb);
    // On failure the n.jpg file is removed and the failure is reported under the name it was to
    // take.
    if (!file.Keep(acceptedPath)) {
        fs::remove(downloadPath, ignored);
        ReportNotSaved(env, std::move(deleted), acceptedPath);
        return;
    }
    env.report(RunEvent{.kind = RunEventKind::FileKept, .n = n, .address = c, .kb = kb,
                        .bytes = file.size(), .path = acceptedPath});
    // Must follow DeletionFor: its HasSameContent call left this file's digest, if one was
    // computed, for Add to store.
    SeenDigests.Add(acceptedPath, file.size());
}

}  // namespace

bool BreaksFilterRules(const Text& c) {
    return c == kFilterText || c.size() <= kLongestFiltered ||
           EndsWith(c, ".pdf") || EndsWith(c, ".js") ||
           EndsWith(c, ".css") || EndsWith(c, ".com");
}

Verdict ScreenAddress(const Text& c, bool compatOn, SeenUrlIndex& SeenUrls) {
    // A filtered link still joins SeenUrls, so a later occurrence seen with the filter off counts
    // as a duplicate.
    if (BreaksFilterRules(c) && !compatOn) {
        SeenUrls.Add(c);
        return Verdict::Filtered;
    }
    if (SeenUrls.Contains(c)) return Verdict::Duplicate;
    SeenUrls.Add(c);
    return Verdict::Download;
}

CandidateDownload StartCandidateDownload(const RunEnvironment& env, long long n, const Text& c,
                                         const fs::path& BatchFolder) {
    CandidateDownload started;
    started.file = std::make_unique<DownloadFile>(PartPath(BatchFolder, n), env.partFiles);
    // A file that cannot be made is reported at the candidate's turn.
    if (!started.file->ok()) return started;
    started.progress = std::make_shared<DownloadProgress>();
    started.progress->started = std::chrono::steady_clock::now();
    BodySink sink = CountingSink(started.file->Sink(), started.progress);
    // startDownload may be absent or return nothing; either way the fallback fetches only when
    // waited for, at the candidate's turn.
    if (env.startDownload) started.transfer = env.startDownload(c, sink);
    if (!started.transfer) started.transfer = std::make_unique<FetchAtTurn>(env, c, std::move(sink));
    return started;
}

void HandleCandidate(const RunEnvironment& env, long long n, const Text& c,
                     const fs::path& BatchFolder, SeenUrlIndex& SeenUrls, KeptFiles& SeenDigests,
                     DownloadsAhead* ahead) {
    // Screening happens for every candidate before anything else, so SeenUrls is updated in
    // candidate order whether or not a download was started ahead.
    const Verdict verdict = ScreenAddress(c, env.CompatOn->load() == 1, SeenUrls);
    CandidateDownload started;
    if (ahead) started = ahead->TakeFor(n, verdict, SeenUrls);
    if (verdict != Verdict::Download) {
        ReportSkip(env, n, c, verdict);
        return;
    }
    env.report(RunEvent{.kind = RunEventKind::DownloadStarted, .n = n, .address = c});
    if (!started.file) started = StartCandidateDownload(env, n, c, BatchFolder);
    DownloadOutcome outcome;
    if (ahead)
        outcome = ahead->WaitAtTurn(n, started);
    else if (started.transfer)
        outcome = started.transfer->Wait();
    FinishDownload(env, n, c, std::move(started), std::move(outcome), BatchFolder, SeenDigests);
}
