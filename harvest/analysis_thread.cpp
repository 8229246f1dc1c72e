#include "harvest/analysis_thread.h"

#include <functional>
#include <utility>
#include <vector>

#include "harvest/batch_folder.h"
#include "harvest/downloads_ahead.h"
#include "harvest/handle_candidate.h"
#include "harvest/harvest_pass.h"
#include "harvest/rendered_links.h"
#include "harvest/unescape_links.h"

namespace {

constexpr size_t kShortestAnswer = 500;

void Report(const RunEnvironment& env, RunEventKind kind) { env.report(RunEvent{.kind = kind}); }

// The box holds an address unless it is empty or shows its hint text.
bool HasAddress(const RunEnvironment& env) {
    if (env.输入框().empty()) return false;
    return env.输入框() != kAddressHint;
}

// A body counts by its text: the bytes before its first zero byte.
bool LongEnough(const Bytes& body) { return BodyAsText(body).size() >= kShortestAnswer; }

// True when the network answered, or when the run was told not to check.
bool ProbePassed(const RunEnvironment& env) {
    if (env.probeAddress.empty()) return true;
    Report(env, RunEventKind::ProbeStarted);
    if (!LongEnough(env.fetch(env.probeAddress))) {
        Report(env, RunEventKind::ProbeFailed);
        return false;
    }
    Report(env, RunEventKind::ProbePassed);
    return true;
}

// Handles CandidateList from its entry `first` (counted from 0) to its end,
// downloading ahead of each one's turn.
void HandleFrom(const RunEnvironment& env, const std::vector<Text>& CandidateList, size_t first,
                const std::filesystem::path& BatchFolder, SeenUrlIndex& SeenUrls, KeptFiles& SeenDigests) {
    DownloadsAhead ahead(env, CandidateList, BatchFolder);
    for (size_t i = first; i < CandidateList.size(); ++i)
        HandleCandidate(env, static_cast<long long>(i + 1), CandidateList[i],
                        BatchFolder, SeenUrls, SeenDigests, &ahead);
}

void HarvestAndHandle(const RunEnvironment& env, Text page, const std::filesystem::path& BatchFolder,
                      const std::function<Text()>& takeRendered) {
    std::vector<Text> CandidateList;
    SeenUrlIndex SeenUrls;
    KeptFiles SeenDigests;
    Report(env, RunEventKind::ParsingStarted);
    HarvestPass(page, "\"http", "\"", CandidateList);
    HarvestPass(page, "'http", "'", CandidateList);
    // HTML attributes write & as &amp;; the address means &.
    for (Text& c : CandidateList) c = UnescapeCandidate(c);
    env.report(RunEvent{.kind = RunEventKind::DownloadingStarted, .count = CandidateList.size(),
                        .path = BatchFolder});
    HandleFrom(env, CandidateList, 0, BatchFolder, SeenUrls, SeenDigests);
    if (!takeRendered) return;

    // The links that only the page as its browser showed it gives come
    // after the source's, numbered on; without any, nothing is reported.
    const std::vector<Text> added = RenderedCandidates(takeRendered(), CandidateList);
    if (added.empty()) return;
    env.report(RunEvent{.kind = RunEventKind::RenderedParsingStarted, .count = added.size()});
    const size_t sourceCount = CandidateList.size();
    CandidateList.insert(CandidateList.end(), added.begin(), added.end());
    HandleFrom(env, CandidateList, sourceCount, BatchFolder, SeenUrls, SeenDigests);
}

}  // namespace

void AnalysisThread(const RunEnvironment& env) {
    Report(env, RunEventKind::Started);
    if (!HasAddress(env)) {
        Report(env, RunEventKind::NoAddress);
        Report(env, RunEventKind::RunEnded);
        return;
    }
    if (!ProbePassed(env)) {
        Report(env, RunEventKind::RunEnded);
        return;
    }
    Report(env, RunEventKind::PageFetchStarted);

    // Read again: the box may have changed while the probe ran.
    const Text pageAddress = env.输入框();
    Bytes pageBody = env.fetch(pageAddress);
    if (!LongEnough(pageBody)) {
        Report(env, RunEventKind::PageFetchFailed);
        return;
    }
    // The browser renders the page while the source's links download.
    const std::function<Text()> takeRendered = env.startRender ? env.startRender(pageAddress) : nullptr;
    // Script data in pages writes slashes and ampersands escaped.
    Text page = BodyAsText(pageBody);
    Bytes().swap(pageBody);  // its text is all the run needs of it
    page = UnescapePageText(page);

    const BatchFolderResult batch =
        CreateBatchFolder(env.runsFolder, BatchFolderName(env.localClock()));
    if (!batch.created) {
        env.report(RunEvent{.kind = RunEventKind::FolderNotCreated, .path = batch.folder});
        Report(env, RunEventKind::RunEnded);
        return;
    }

    HarvestAndHandle(env, std::move(page), batch.folder, takeRendered);
    Report(env, RunEventKind::RunEnded);
}
