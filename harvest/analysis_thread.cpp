#include "harvest/analysis_thread.h"

#include <functional>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/packed_texts.h"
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

// Handles the candidates of CandidateList, numbered from `before` + 1,
// downloading ahead of each one's turn.
void HandleAll(const RunEnvironment& env, const PackedTexts& CandidateList, long long before,
               const std::filesystem::path& BatchFolder, SeenUrlIndex& SeenUrls, KeptFiles& SeenDigests) {
    DownloadsAhead ahead(env, CandidateList, before, BatchFolder);
    for (size_t i = 0; i < CandidateList.size(); ++i)
        HandleCandidate(env, before + static_cast<long long>(i) + 1, Text(CandidateList[i]),
                        BatchFolder, SeenUrls, SeenDigests, &ahead);
}

// The candidates of the page's text, in page order, as addresses (HTML
// attributes write & as &amp;).
PackedTexts HarvestCandidates(Text text) {
    PackedTexts harvested;
    // Room for every link the page could hold (a link takes 8 bytes of it
    // at least), kept as address space until written.
    harvested.Reserve(text.size(), text.size() / 8);
    HarvestPass(text, "\"http", "\"", harvested);
    HarvestPass(text, "'http", "'", harvested);
    Text().swap(text);
    PackedTexts list;
    list.Reserve(harvested.bytes(), harvested.size());
    for (size_t i = 0; i < harvested.size(); ++i) list.Append(UnescapeCandidate(Text(harvested[i])));
    return list;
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

// The addresses the quoted links downloaded, and of those the ones they
// kept, as their entries tell them.
struct NotedDownloads {
    std::mutex mutex;
    std::unordered_set<Text> addresses;
    std::unordered_set<Text> kept;
};

// The same run with a report that also notes every address it downloads
// and every address it keeps.
RunEnvironment NotingDownloads(const RunEnvironment& env, NotedDownloads& noted) {
    RunEnvironment noting = env;
    noting.report = [&report = env.report, &noted](const RunEvent& event) {
        if (event.kind == RunEventKind::DownloadStarted || event.kind == RunEventKind::FileKept) {
            Text address = CanonicalAddress(event.address);
            const std::lock_guard<std::mutex> lock(noted.mutex);
            (event.kind == RunEventKind::FileKept ? noted.kept : noted.addresses).insert(std::move(address));
        }
        report(event);
    };
    return noting;
}

// After the quoted links, numbered on from `before`.
void PicturePass(const RunEnvironment& env, Text source, const Text& pageAddress, long long before,
                 const std::filesystem::path& BatchFolder, NotedDownloads& downloaded,
                 KeptFiles& SeenDigests, const std::function<Text()>& takeRendered) {
    PicturePassInput input{.source = std::move(source),
                           .rendered = takeRendered ? takeRendered() : Text(),
                           .pageAddress = pageAddress,
                           .downloaded = std::move(downloaded.addresses),
                           .kept = std::move(downloaded.kept),
                           .filtered = [&env](const Text& address) {
                               SeenUrlIndex scratch;
                               return ScreenAddress(address, env.CompatOn->load() == 1, scratch) ==
                                      Verdict::Filtered;
                           }};
    const std::vector<Text> added = PicturePassLinks(input);
    if (added.empty()) return;
    env.report(RunEvent{.kind = RunEventKind::PicturePassStarted, .count = added.size()});
    // The pass left out every address already downloaded; an address that
    // is only a part of one (the original after its resized copy) is new.
    SeenUrlIndex passSeen;
    HandleAll(env, PackedTexts(added), before, BatchFolder, passSeen, SeenDigests);
}

void HarvestAndHandle(const RunEnvironment& env, FetchedPage page, const std::filesystem::path& BatchFolder,
                      const std::function<Text()>& takeRendered) {
    PackedTexts CandidateList;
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
        CandidateList = HarvestCandidates(std::move(text));
    }
    env.report(RunEvent{.kind = RunEventKind::DownloadingStarted, .count = CandidateList.size(),
                        .path = BatchFolder});
    const RunEnvironment noting = NotingDownloads(env, downloaded);
    HandleAll(env.picturePass ? noting : env, CandidateList, 0, BatchFolder, SeenUrls, SeenDigests);
    if (!env.picturePass) return;
    // The pass checks its links against its own, and numbers them after the
    // quoted links, which it never reads: the parse needs the memory.
    const auto quoted = static_cast<long long>(CandidateList.size());
    SeenUrls.clear();
    CandidateList.Release();
    PicturePass(env, std::move(passSource), page.address, quoted, BatchFolder,
                downloaded, SeenDigests, takeRendered);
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
