// Downloads started before their candidate's turn. Whether a candidate is
// downloaded depends only on the link filter, the options and the links
// before it, never on what a download brings, so the next ones can be
// fetched while the current one is screened. Decisions, entries and files
// stay those of the one-at-a-time run, in link order, and no candidate
// fares worse than it would one at a time: a download's time limit counts
// from its turn, the download at its turn has the link to itself once the
// others would slow it down, and what a download ahead could not bring is
// fetched again at the turn.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "common/text.h"
#include "harvest/handle_candidate.h"
#include "common/packed_texts.h"
#include "harvest/run_environment.h"

// How many downloads a run has going at once, at most.
inline constexpr size_t kDownloadsInFlight = 4;

class DownloadsAhead {
public:
    // For candidates of one run: `CandidateList` holds those numbered from
    // `before` + 1 on, and must outlive this.
    DownloadsAhead(const RunEnvironment& env, const PackedTexts& CandidateList, long long before,
                   std::filesystem::path BatchFolder);

    // Called at candidate n's turn with its verdict and SeenUrls as it left
    // them: when n is downloaded, its download, started now unless one
    // started ahead is still going or brought its body (one that ended
    // without it is tried anew, as the one-at-a-time run would at the turn).
    // Drops a download no longer wanted (an option changed since), then
    // starts the downloads of the next candidates to come.
    CandidateDownload TakeFor(long long n, Verdict verdict, const SeenUrlIndex& SeenUrls);

    // Waits for candidate n's download at its turn. Downloads ahead that
    // share the link with it are dropped (fetched again later), and fewer go
    // ahead from then on. A download started ahead that a server refused
    // with 429 or 503 is fetched again now, into `mine`, and its host gets
    // no more downloads ahead.
    DownloadOutcome WaitAtTurn(long long n, CandidateDownload& mine);

private:
    void StartNext(size_t inFlight, const SeenUrlIndex& SeenUrls);
    Verdict Predict(const Text& c, const SeenUrlIndex& SeenUrls) const;
    void ForgetPredictionsFrom(long long n);
    void MoveTurnTo(long long n);
    bool OthersUnfinished() const;
    std::uint64_t OthersBytes() const;
    void DropUnfinished();
    void DropHost(const Text& host);
    void LearnFrom(const CandidateDownload& mine, bool alone);

    const RunEnvironment& env_;
    Text Candidate(long long n) const;
    long long Last() const;

    const PackedTexts& list_;
    long long before_;
    std::filesystem::path folder_;
    size_t most_;   // downloads in flight at most
    size_t limit_;  // now: `most_`, or 1 while the link is found slow
    long long turn_ = 0;
    long long predictedUpTo_ = 0;
    // The links after the turn's, up to predictedUpTo_, joined as SeenUrls
    // will hold them: with SeenUrls they give the verdicts ahead, without a
    // copy of the index.
    Text window_;
    std::vector<size_t> windowLengths_;  // of each joined link, in order
    std::map<long long, Verdict> predicted_;
    std::map<long long, CandidateDownload> started_;
    std::set<Text> oneAtATime_;  // hosts that refused downloads in parallel
};
