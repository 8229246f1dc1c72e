#include "harvest/analysis_thread.h"

#include <functional>
#include <utility>
#include <vector>

#include "harvest/batch_folder.h"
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

// The links of the page as its browser showed it that the source did not
// give, handled after the source's own and numbered on from them. Without
// any, the run reports nothing of it.
void HandleRendered(const RunEnvironment& env, const std::function<Text()>& takeRendered,
                    const std::vector<Text>& CandidateList, const std::filesystem::path& BatchFolder,
                    Text& SeenUrls, Text& SeenDigests) {
    if (!takeRendered) return;
    const std::vector<Text> added = RenderedCandidates(takeRendered(), CandidateList);
    if (added.empty()) return;
    env.report(RunEvent{.kind = RunEventKind::RenderedParsingStarted, .count = added.size()});
    for (size_t i = 0; i < added.size(); ++i)
        HandleCandidate(env, static_cast<long long>(CandidateList.size() + i + 1), added[i],
                        BatchFolder, SeenUrls, SeenDigests);
}

void HarvestAndHandle(const RunEnvironment& env, Text page, const std::filesystem::path& BatchFolder,
                      const std::function<Text()>& takeRendered) {
    std::vector<Text> CandidateList;
    Text SeenUrls;
    Text SeenDigests;
    Report(env, RunEventKind::ParsingStarted);
    HarvestPass(page, "\"http", "\"", CandidateList);
    HarvestPass(page, "'http", "'", CandidateList);
    // HTML attributes write & as &amp;; the address means &.
    for (Text& c : CandidateList) c = UnescapeCandidate(c);
    env.report(RunEvent{.kind = RunEventKind::DownloadingStarted, .count = CandidateList.size()});
    for (size_t i = 0; i < CandidateList.size(); ++i)
        HandleCandidate(env, static_cast<long long>(i + 1), CandidateList[i],
                        BatchFolder, SeenUrls, SeenDigests);
    HandleRendered(env, takeRendered, CandidateList, BatchFolder, SeenUrls, SeenDigests);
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
    const Bytes pageBody = env.fetch(pageAddress);
    if (!LongEnough(pageBody)) {
        Report(env, RunEventKind::PageFetchFailed);
        return;
    }
    // The browser renders the page while the source's links download.
    const std::function<Text()> takeRendered = env.startRender ? env.startRender(pageAddress) : nullptr;
    // Script data in pages writes slashes and ampersands escaped.
    Text page = UnescapePageText(BodyAsText(pageBody));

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
