#include "harvest/analysis_thread.h"

#include <utility>
#include <vector>

#include "harvest/batch_folder.h"
#include "harvest/handle_candidate.h"
#include "harvest/harvest_pass.h"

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

void HarvestAndHandle(const RunEnvironment& env, Text page, const std::filesystem::path& BatchFolder) {
    std::vector<Text> CandidateList;
    Text SeenUrls;
    Text SeenDigests;
    Report(env, RunEventKind::ParsingStarted);
    HarvestPass(page, "\"http", "\"", CandidateList);
    HarvestPass(page, "'http", "'", CandidateList);
    env.report(RunEvent{.kind = RunEventKind::DownloadingStarted, .count = CandidateList.size()});
    for (size_t i = 0; i < CandidateList.size(); ++i)
        HandleCandidate(env, static_cast<long long>(i + 1), CandidateList[i],
                        BatchFolder, SeenUrls, SeenDigests);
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
    const Bytes pageBody = env.fetch(env.输入框());
    if (!LongEnough(pageBody)) {
        Report(env, RunEventKind::PageFetchFailed);
        return;
    }
    // Script data in pages writes its slashes escaped.
    Text page = ReplaceAll(BodyAsText(pageBody), "\\/", "/");

    const BatchFolderResult batch =
        CreateBatchFolder(env.runsFolder, BatchFolderName(env.localClock()));
    if (!batch.created) {
        env.report(RunEvent{.kind = RunEventKind::FolderNotCreated, .path = batch.folder});
        Report(env, RunEventKind::RunEnded);
        return;
    }

    HarvestAndHandle(env, std::move(page), batch.folder);
    Report(env, RunEventKind::RunEnded);
}
