#include "harvest/handle_candidate.h"

#include <fstream>
#include <future>
#include <optional>
#include <system_error>

#include "harvest/md5.h"

namespace fs = std::filesystem;

namespace {

const Text kUrlSeparator = " @#@ #@ #$ %$% $";
// An unfilled link template of the photo site's pages.
const Text kFilterText = "https://500px.com{{url}}";
constexpr size_t kLongestFiltered = 25;
constexpr size_t kSmallestKept = 200 * 1024;

bool BreaksFilterRules(const Text& c) {
    return c == kFilterText || c.size() <= kLongestFiltered ||
           EndsWith(c, ".pdf") || EndsWith(c, ".js") ||
           EndsWith(c, ".css") || EndsWith(c, ".com");
}

void ReportSkip(const RunEnvironment& env, long long n, const Text& c, SkipReason why) {
    env.report(RunEvent{.kind = RunEventKind::CandidateSkipped, .n = n, .address = c, .skip = why});
}

// The link filter and the duplicate check; true when c is skipped. A link
// skipped by the filter still joins SeenUrls.
bool Skipped(const RunEnvironment& env, long long n, const Text& c, Text& SeenUrls) {
    bool skipped = false;
    if (BreaksFilterRules(c) && env.CompatOn->load() == 0) {
        ReportSkip(env, n, c, SkipReason::FilterRules);
        skipped = true;
    }
    if (!skipped && Find(SeenUrls, c) != -1) {
        ReportSkip(env, n, c, SkipReason::DuplicateAddress);
        return true;
    }
    SeenUrls += kUrlSeparator + c;
    return skipped;
}

// Writes the whole body; false when the file cannot be opened or written in
// full. A partly written file is removed; a path that could not be opened
// at all is left as it was, since it is not ours.
bool WriteWholeFile(const fs::path& path, const Bytes& body) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(body.data()),
              static_cast<std::streamsize>(body.size()));
    out.close();
    if (out) return true;
    std::error_code ignored;
    fs::remove(path, ignored);
    return false;
}

// The screening tests in their order, on the bytes just written (the same
// bytes the file holds). Whether and why the file goes.
std::optional<DeletionReason> DeletionFor(const RunEnvironment& env, const Bytes& body,
                                          const Text& digest, const Text& SeenDigests) {
    // Only the bytes before the first zero count: a picture's header has one
    // early, so text further on in the picture is not looked at.
    if (env.CompatOn->load() == 0 && Find(BodyAsText(body), "http") != -1)
        return DeletionReason::NotPicture;
    if (env.FilterOn->load() == 1 && body.size() < kSmallestKept) return DeletionReason::Under200KB;
    if (Find(SeenDigests, digest) != -1) return DeletionReason::SameContent;
    // An empty body is what every failed or timed-out fetch gives.
    if (body.empty()) return DeletionReason::DownloadFailed;
    return std::nullopt;
}

void ReportNotSaved(const RunEnvironment& env, long long n, const fs::path& path) {
    env.report(RunEvent{.kind = RunEventKind::FileDeleted, .n = n,
                        .deletion = DeletionReason::NotSaved, .path = path});
}

// On a thread of its own when one can be had, else right here.
std::future<Text> StartDigest(const Bytes& body) {
    try {
        return std::async(std::launch::async, [&body] { return Md5Hex(body); });
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, [&body] { return Md5Hex(body); });
    }
}

fs::path AcceptedPath(const fs::path& BatchFolder, long long n, long long kb) {
    return BatchFolder / (NumberText(n) + "（大小：" + NumberText(kb) + "KB）.jpg");
}

// Renames without replacing: the folder is the run's own, so a file already
// standing under the new name is not one to overwrite.
bool RenameWithinFolder(const fs::path& from, const fs::path& to) {
    std::error_code error;
    if (fs::exists(to, error) || error) return false;
    fs::rename(from, to, error);
    return !error;
}

}  // namespace

void HandleCandidate(const RunEnvironment& env, long long n, const Text& c,
                     const fs::path& BatchFolder, Text& SeenUrls, Text& SeenDigests) {
    if (Skipped(env, n, c, SeenUrls)) return;

    env.report(RunEvent{.kind = RunEventKind::DownloadStarted, .n = n, .address = c});
    const Bytes body = env.fetch(c);
    const fs::path downloadPath = BatchFolder / (NumberText(n) + ".jpg");
    // Hashing a large picture takes about as long as writing it: do both at once.
    std::future<Text> digestLater = StartDigest(body);
    if (!WriteWholeFile(downloadPath, body)) {
        ReportNotSaved(env, n, downloadPath);
        return;
    }

    const Text digest = digestLater.get();
    std::error_code ignored;
    if (const auto reason = DeletionFor(env, body, digest, SeenDigests)) {
        env.report(RunEvent{.kind = RunEventKind::FileDeleted, .n = n, .deletion = *reason,
                            .fetchFailed = body.empty(), .path = downloadPath});
        fs::remove(downloadPath, ignored);
        return;
    }

    const long long kb = static_cast<long long>(body.size() / 1024);
    const fs::path acceptedPath = AcceptedPath(BatchFolder, n, kb);
    if (!RenameWithinFolder(downloadPath, acceptedPath)) {
        fs::remove(downloadPath, ignored);
        ReportNotSaved(env, n, acceptedPath);
        return;
    }
    env.report(RunEvent{.kind = RunEventKind::FileKept, .n = n, .kb = kb,
                        .bytes = body.size(), .path = acceptedPath});
    SeenDigests += " " + digest;
}
