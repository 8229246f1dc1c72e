#include "harvest/downloads_ahead.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

// How SeenUrls joins the links it holds.
const Text kUrlSeparator = " @#@ #@ #$ %$% $";
// How far past the turn verdicts are worked out: enough to find the next
// downloads across runs of skipped links, small enough to search directly.
constexpr long long kLookAhead = 64;
// How often the wait at a turn looks whether downloads ahead slow it down.
constexpr double kShareCheckSeconds = 1.0;

// The host part of an address ("user@host:port" less the user), lower case.
Text HostOf(const Text& url) {
    const size_t scheme = url.find("://");
    const size_t begin = scheme == Text::npos ? 0 : scheme + 3;
    const size_t end = std::min(url.find_first_of("/?#", begin), url.size());
    Text host = url.substr(begin, end - begin);
    const size_t at = host.rfind('@');
    if (at != Text::npos) host.erase(0, at + 1);
    std::transform(host.begin(), host.end(), host.begin(),
                   [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; });
    return host;
}

bool IsRefusal(long status) { return status == 429 || status == 503; }

// A download going: the transfer first, then its file.
void Drop(CandidateDownload& download) {
    download.transfer.reset();
    download = CandidateDownload();
}

}  // namespace

DownloadsAhead::DownloadsAhead(const RunEnvironment& env, const PackedTexts& CandidateList, long long before,
                               std::filesystem::path BatchFolder)
    : env_(env), list_(CandidateList), before_(before), folder_(std::move(BatchFolder)),
      // The one-at-a-time fetch happens at the candidate's turn anyway.
      most_(env.startDownload ? kDownloadsInFlight : 1), limit_(most_) {}

Text DownloadsAhead::Candidate(long long n) const {
    return Text(list_[static_cast<size_t>(n - 1 - before_)]);
}

// The number of the last candidate.
long long DownloadsAhead::Last() const { return before_ + static_cast<long long>(list_.size()); }

CandidateDownload DownloadsAhead::TakeFor(long long n, Verdict verdict, const SeenUrlIndex& SeenUrls) {
    const auto guess = predicted_.find(n);
    if (guess == predicted_.end() || guess->second != verdict)
        ForgetPredictionsFrom(n);  // not worked out yet, or an option changed since
    else
        MoveTurnTo(n);
    predicted_.erase(predicted_.begin(), predicted_.upper_bound(n));

    CandidateDownload mine;
    if (const auto it = started_.find(n); it != started_.end()) {
        if (verdict == Verdict::Download) mine = std::move(it->second);
        started_.erase(it);  // a download no longer wanted is given up here
    }
    // One that ended before its turn without its body: the turn tries anew.
    if (mine.transfer && mine.transfer->Ended() && !mine.transfer->Wait().complete) Drop(mine);
    // The turn's own first: a server answers requests in about their order.
    if (verdict == Verdict::Download && !mine.file) mine = StartCandidateDownload(env_, n, Candidate(n), folder_);
    StartNext(verdict == Verdict::Download ? 1 : 0, SeenUrls);
    return mine;
}

DownloadOutcome DownloadsAhead::WaitAtTurn(long long n, CandidateDownload& mine) {
    if (!mine.transfer) return {};
    const bool alone = !OthersUnfinished();
    std::uint64_t mineBefore = mine.progress->bytes;
    std::uint64_t othersBefore = OthersBytes();
    while (OthersUnfinished() && !mine.transfer->WaitFor(kShareCheckSeconds)) {
        const std::uint64_t mineNow = mine.progress->bytes;
        const std::uint64_t othersNow = OthersBytes();
        // While this one is not done, the others took more than a third of
        // what came: they take the link it needs.
        if (2 * (othersNow - othersBefore) > mineNow - mineBefore) {
            DropUnfinished();
            limit_ = 1;
        }
        mineBefore = mineNow;
        othersBefore = othersNow;
    }
    const DownloadOutcome outcome = mine.transfer->Wait();
    if (mine.ahead && IsRefusal(outcome.status)) {
        const Text host = HostOf(Candidate(n));
        oneAtATime_.insert(host);
        DropHost(host);
        Drop(mine);
        mine = StartCandidateDownload(env_, n, Candidate(n), folder_);
        return WaitAtTurn(n, mine);
    }
    LearnFrom(mine, alone);
    return outcome;
}

void DownloadsAhead::StartNext(size_t inFlight, const SeenUrlIndex& SeenUrls) {
    while (started_.size() + inFlight < limit_ && predictedUpTo_ < Last() &&
           predictedUpTo_ - turn_ < kLookAhead) {
        const long long k = ++predictedUpTo_;
        const Text c = Candidate(k);
        const Verdict v = Predict(c, SeenUrls);
        window_ += kUrlSeparator + c;
        windowLengths_.push_back(kUrlSeparator.size() + c.size());
        predicted_[k] = v;
        const auto it = started_.find(k);
        if (v != Verdict::Download) {
            if (it != started_.end()) started_.erase(it);
        } else if (it == started_.end() && !oneAtATime_.count(HostOf(c))) {
            CandidateDownload download = StartCandidateDownload(env_, k, c, folder_);
            download.ahead = true;
            started_.emplace(k, std::move(download));
        }
    }
}

// What ScreenAddress will say at k's turn, SeenUrls then holding the links
// of the window too.
Verdict DownloadsAhead::Predict(const Text& c, const SeenUrlIndex& SeenUrls) const {
    if (env_.CompatOn->load() != 1 && BreaksFilterRules(c)) return Verdict::Filtered;
    if (SeenUrls.Contains(c) || Find(window_, c) != -1) return Verdict::Duplicate;
    return Verdict::Download;
}

void DownloadsAhead::ForgetPredictionsFrom(long long n) {
    turn_ = predictedUpTo_ = n;
    predicted_.clear();
    window_.clear();
    windowLengths_.clear();
}

void DownloadsAhead::MoveTurnTo(long long n) {
    // The window holds the links turn_ + 1 .. predictedUpTo_; SeenUrls now
    // holds those up to n.
    const size_t gone = static_cast<size_t>(std::min(n, predictedUpTo_) - turn_);
    size_t bytes = 0;
    for (size_t i = 0; i < gone; ++i) bytes += windowLengths_[i];
    window_.erase(0, bytes);
    windowLengths_.erase(windowLengths_.begin(), windowLengths_.begin() + static_cast<std::ptrdiff_t>(gone));
    turn_ = n;
}

bool DownloadsAhead::OthersUnfinished() const {
    return std::any_of(started_.begin(), started_.end(),
                       [](const auto& entry) { return entry.second.transfer && !entry.second.transfer->Ended(); });
}

std::uint64_t DownloadsAhead::OthersBytes() const {
    std::uint64_t bytes = 0;
    for (const auto& [k, d] : started_)
        if (d.progress) bytes += d.progress->bytes;
    return bytes;
}

// Given up, they are fetched at their turns.
void DownloadsAhead::DropUnfinished() {
    std::erase_if(started_, [](const auto& entry) {
        return entry.second.transfer && !entry.second.transfer->Ended();
    });
}

void DownloadsAhead::DropHost(const Text& host) {
    std::erase_if(started_, [this, &host](const auto& entry) { return HostOf(Candidate(entry.first)) == host; });
}

// Going ahead pays where a download waits longer for its first byte than
// its body takes to come: then, found alone, more go ahead again.
void DownloadsAhead::LearnFrom(const CandidateDownload& mine, bool alone) {
    if (!alone || limit_ == most_ || !mine.progress) return;
    const auto first = mine.progress->firstByte.load();
    if (first == 0) return;
    const auto started = mine.progress->started.time_since_epoch().count();
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    if (first - started >= now - first) limit_ = most_;
}
