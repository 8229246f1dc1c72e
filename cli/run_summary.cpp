/*
 * Folds each run event into a RunTally and turns the tally into the one-line summary, a failed
 * fetch into an "address: reason" line, and an entry into terminal lines. CountEvent is fed every
 * event in order. SummaryLine reads the tally at the end, with FailuresPart adding the failure
 * kinds counted from the events' failures.
 */
#include "cli/run_summary.h"

#include "harvest/entry_text.h"

namespace {

Text Count(size_t n) { return NumberText(static_cast<long long>(n)); }

// A failed fetch counts as failed whatever test removed the file, but an unsaved file counts as
// not saved even when its fetch failed; so fetchFailed with NotPicture adds to failed, not to
// notPicture.
void CountDeletion(RunTally& t, const RunEvent& e) {
    // A fetch that brought nothing failed, whichever test then removed its file.
    if (e.fetchFailed && e.deletion != DeletionReason::NotSaved) {
        ++t.failed;
        return;
    }
    switch (e.deletion) {
        case DeletionReason::NotPicture: ++t.notPicture; break;
        case DeletionReason::Under200KB: ++t.small; break;
        case DeletionReason::SameContent: ++t.sameContent; break;
        case DeletionReason::DownloadFailed: ++t.failed; break;
        case DeletionReason::NotSaved: ++t.notSaved; break;
    }
}

// ", 3 fetches failed (2 Timeout was reached, 1 …)"; empty when none did.
Text FailuresPart(const RunTally& t) {
    size_t all = 0;
    Text kinds;
    // The map walks its kinds in sorted text order, so {"A": 2, "B": 1} gives ", 3 fetches failed
    // (2 A, 1 B)".
    for (const auto& [kind, count] : t.failures) {
        all += count;
        kinds += (kinds.empty() ? "" : ", ") + Count(count) + " " + VisibleText(kind);
    }
    if (all == 0) return Text();
    return ", " + Count(all) + (all == 1 ? " fetch" : " fetches") + " failed (" + kinds + ")";
}

}  // namespace

void CountEvent(RunTally& t, const RunEvent& e) {
    // Counted before the kind switch, so a failure is tallied whatever event carries it.
    if (e.failure.failed()) ++t.failures[e.failure.kind];
    switch (e.kind) {
        case RunEventKind::DownloadingStarted:
            t.downloading = true;
            // The harvest's count replaces the total and the picture pass then adds its own, so 12
            // then 3 gives 15 links.
            t.links = e.count;
            break;
        case RunEventKind::PicturePassStarted: t.links += e.count; break;
        case RunEventKind::CandidateSkipped:
            ++t.handled;
            // Any skip other than the filter rules counts as a duplicate.
            ++(e.skip == SkipReason::FilterRules ? t.filtered : t.duplicate);
            break;
        case RunEventKind::DownloadStarted:
            ++t.handled;
            ++t.downloaded;
            break;
        case RunEventKind::FileDeleted: CountDeletion(t, e); break;
        case RunEventKind::FileKept:
            ++t.kept;
            t.bytesKept += e.bytes;
            break;
        // The early exits end the run too; only after the downloads is it whole.
        case RunEventKind::RunEnded: t.completed = t.downloading; break;
        default: break;
    }
}

Text FailureLine(const RunEvent& e) {
    if (!e.failure.failed()) return Text();
    return VisibleText(e.address) + ": " + VisibleText(e.failure.reason);
}

Text SummaryLine(const Text& url, const RunTally& t) {
    return url + ": " + (t.completed ? "completed" : "ended early") + ", " +
           Count(t.links) + " links, " + Count(t.downloaded) + " downloaded, " +
           Count(t.kept) + " kept (" + NumberText(static_cast<long long>(t.bytesKept)) +
           " bytes), " + Count(t.Deleted()) + " deleted (" + Count(t.notPicture) +
           " not a picture, " + Count(t.small) + " under 200 KB, " + Count(t.sameContent) +
           " same content, " + Count(t.failed) + " failed), " + Count(t.Skipped()) +
           " skipped (" + Count(t.filtered) + " filtered, " + Count(t.duplicate) +
           " duplicate), " + Count(t.notSaved) + " not saved" + FailuresPart(t);
}

// The window breaks lines at "\r\n"; a terminal wants "\n".
Text EntryLines(const Text& entry) {
    Text lines = "*";
    lines += ReplaceAll(entry, "\r\n", "\n");
    lines += '\n';
    return lines;
}
