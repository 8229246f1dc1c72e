#include "harvest/analysis_thread.h"

#include <functional>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "harvest/batch_folder.h"
#include "harvest/downloads_ahead.h"
#include "harvest/handle_candidate.h"
#include "harvest/harvest_pass.h"
#include "harvest/picture_pass.h"
#include "harvest/picture_refs.h"
#include "harvest/resolve_address.h"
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
    Fetched probe = env.fetch(env.probeAddress);
    if (!LongEnough(probe.body)) {
        env.report(RunEvent{.kind = RunEventKind::ProbeFailed, .address = env.probeAddress,
                            .failure = std::move(probe.failure)});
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

// The page as fetched: its body (or why it failed) and the address it
// came from.
struct FetchedPage {
    Fetched fetched;
    Text address;
};

FetchedPage FetchPage(const RunEnvironment& env, const Text& pageAddress) {
    FetchedPage page{.fetched = Fetched(), .address = pageAddress};
    if (!env.fetchPage) {
        page.fetched = env.fetch(pageAddress);
        return page;
    }
    Text finalAddress;
    page.fetched = env.fetchPage(pageAddress, finalAddress);
    if (!finalAddress.empty()) page.address = finalAddress;
    return page;
}

// The addresses the quoted links downloaded, as their entries tell them.
struct NotedDownloads {
    std::mutex mutex;
    std::unordered_set<Text> addresses;
};

// The same run with a report that also notes every address it downloads.
RunEnvironment NotingDownloads(const RunEnvironment& env, NotedDownloads& noted) {
    RunEnvironment noting = env;
    noting.report = [&report = env.report, &noted](const RunEvent& event) {
        if (event.kind == RunEventKind::DownloadStarted) {
            Text address = CanonicalAddress(event.address);
            const std::lock_guard<std::mutex> lock(noted.mutex);
            noted.addresses.insert(std::move(address));
        }
        report(event);
    };
    return noting;
}

void PicturePass(const RunEnvironment& env, Text source, const Text& pageAddress, std::vector<Text>& CandidateList,
                 const std::filesystem::path& BatchFolder, std::unordered_set<Text> downloaded,
                 KeptFiles& SeenDigests, const std::function<Text()>& takeRendered) {
    PicturePassInput input{.source = std::move(source),
                           .rendered = takeRendered ? takeRendered() : Text(),
                           .pageAddress = pageAddress,
                           .downloaded = std::move(downloaded),
                           .filtered = [&env](const Text& address) {
                               SeenUrlIndex scratch;
                               return ScreenAddress(address, env.CompatOn->load() == 1, scratch) ==
                                      Verdict::Filtered;
                           }};
    const std::vector<Text> added = PicturePassLinks(input);
    if (added.empty()) return;
    env.report(RunEvent{.kind = RunEventKind::PicturePassStarted, .count = added.size()});
    const size_t sourceCount = CandidateList.size();
    CandidateList.insert(CandidateList.end(), added.begin(), added.end());
    // The pass left out every address already downloaded; an address that
    // is only a part of one (the original after its resized copy) is new.
    SeenUrlIndex passSeen;
    HandleFrom(env, CandidateList, sourceCount, BatchFolder, passSeen, SeenDigests);
}

void HarvestAndHandle(const RunEnvironment& env, FetchedPage page, const std::filesystem::path& BatchFolder,
                      const std::function<Text()>& takeRendered) {
    std::vector<Text> CandidateList;
    SeenUrlIndex SeenUrls;
    KeptFiles SeenDigests;
    NotedDownloads downloaded;
    // The picture pass reads no further into the page than this; the rest
    // of the page goes as soon as its links are harvested.
    Text passSource;
    {
        Text source = BodyAsText(page.fetched.body);
        Bytes().swap(page.fetched.body);
        if (env.picturePass) passSource = source.substr(0, kMostBytesParsed);
        // Script data in pages writes slashes and ampersands escaped.
        Text text = UnescapePageText(source);
        Text().swap(source);
        Report(env, RunEventKind::ParsingStarted);
        HarvestPass(text, "\"http", "\"", CandidateList);
        HarvestPass(text, "'http", "'", CandidateList);
    }
    // HTML attributes write & as &amp;; the address means &.
    for (Text& c : CandidateList) c = UnescapeCandidate(c);
    env.report(RunEvent{.kind = RunEventKind::DownloadingStarted, .count = CandidateList.size(),
                        .path = BatchFolder});
    const RunEnvironment noting = NotingDownloads(env, downloaded);
    HandleFrom(env.picturePass ? noting : env, CandidateList, 0, BatchFolder, SeenUrls, SeenDigests);
    if (!env.picturePass) return;
    // The pass checks its links against its own; the parse needs the memory.
    SeenUrls.clear();
    PicturePass(env, std::move(passSource), page.address, CandidateList, BatchFolder,
                std::move(downloaded.addresses), SeenDigests, takeRendered);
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
    FetchedPage page = FetchPage(env, pageAddress);
    if (!LongEnough(page.fetched.body)) {
        env.report(RunEvent{.kind = RunEventKind::PageFetchFailed, .address = pageAddress,
                            .failure = std::move(page.fetched.failure)});
        return;
    }
    // The browser renders the page while the source's links download; only
    // the picture pass reads what it shows.
    const std::function<Text()> takeRendered =
        env.startRender && env.picturePass ? env.startRender(pageAddress) : nullptr;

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
