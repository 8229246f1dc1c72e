#include "harvest/downloads_ahead.h"

#include <utility>

DownloadsAhead::DownloadsAhead(const RunEnvironment& env, const std::vector<Text>& CandidateList,
                               std::filesystem::path BatchFolder)
    : env_(env), list_(CandidateList), folder_(std::move(BatchFolder)),
      // The one-at-a-time fetch happens at the candidate's turn anyway.
      limit_(env.startDownload ? kDownloadsInFlight : 1) {}

CandidateDownload DownloadsAhead::TakeFor(long long n, Verdict verdict, const Text& SeenUrls) {
    const auto guess = predicted_.find(n);
    if (guess == predicted_.end() || guess->second != verdict) {
        // Not worked out yet, or an option changed since: go on from here.
        predictedSeen_ = SeenUrls;
        predictedUpTo_ = n;
        predicted_.clear();
    }
    predicted_.erase(predicted_.begin(), predicted_.upper_bound(n));

    CandidateDownload mine;
    if (const auto it = started_.find(n); it != started_.end()) {
        if (verdict == Verdict::Download) mine = std::move(it->second);
        started_.erase(it);  // a download no longer wanted is given up here
    }
    if (verdict == Verdict::Download && !mine.file) mine = StartCandidateDownload(env_, n, list_[n - 1], folder_);
    StartNext(verdict == Verdict::Download ? 1 : 0);
    return mine;
}

void DownloadsAhead::StartNext(size_t inFlight) {
    while (started_.size() + inFlight < limit_ && predictedUpTo_ < static_cast<long long>(list_.size())) {
        const long long k = ++predictedUpTo_;
        const Verdict v = ScreenAddress(list_[k - 1], env_.CompatOn->load() == 1, predictedSeen_);
        predicted_[k] = v;
        const auto it = started_.find(k);
        if (v != Verdict::Download) {
            if (it != started_.end()) started_.erase(it);
        } else if (it == started_.end()) {
            started_.emplace(k, StartCandidateDownload(env_, k, list_[k - 1], folder_));
        }
    }
}
