// Downloads started before their candidate's turn. Whether a candidate is
// downloaded depends only on the link filter, the options and the links
// before it, never on what a download brings, so the next ones can be
// fetched while the current one is screened. Decisions, entries and files
// stay those of the one-at-a-time run, in link order.
#pragma once

#include <filesystem>
#include <map>
#include <vector>

#include "common/text.h"
#include "harvest/handle_candidate.h"
#include "harvest/run_environment.h"

// How many downloads a run has going at once, at most.
inline constexpr size_t kDownloadsInFlight = 4;

class DownloadsAhead {
public:
    // For the candidates of one run; `CandidateList` must outlive this.
    DownloadsAhead(const RunEnvironment& env, const std::vector<Text>& CandidateList,
                   std::filesystem::path BatchFolder);

    // Called at candidate n's turn with its verdict and SeenUrls as it left
    // them: the download started for n when n is downloaded (empty when none
    // was started), dropping one that is no longer wanted (an option changed
    // since). Then starts the downloads of the next candidates to come.
    CandidateDownload TakeFor(long long n, Verdict verdict, const Text& SeenUrls);

private:
    void StartNext(size_t inFlight);

    const RunEnvironment& env_;
    const std::vector<Text>& list_;
    std::filesystem::path folder_;
    size_t limit_;
    // The verdicts worked out ahead, from SeenUrls as they advance it.
    Text predictedSeen_;
    long long predictedUpTo_ = 0;
    std::map<long long, Verdict> predicted_;
    std::map<long long, CandidateDownload> started_;
};
