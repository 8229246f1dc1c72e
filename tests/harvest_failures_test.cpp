// Every fetch of a run that fails (the probe, the page, each download)
// reports why beside its event, with the address it fetched.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "harvest/analysis_thread.h"
#include "temp_folder.h"
#include "test_pictures.h"
#include "test_run_environment.h"

namespace {

const Text kProbe = "http://probe.test/";
const Text kPage = "http://page.test/gallery";
const Text kFails = "http://pictures.test/fails.jpg";
const Text kEmpty = "http://pictures.test/empty.jpg";
const Text kGood = "http://pictures.test/good.jpg";
// The failures told carry only reason. kind is a shorter category that these cases never compare.
const FetchFailure kRefused{.reason = "Failed to connect to pictures.test port 80 after 0 ms: Couldn't connect to server",
                            .kind = "Couldn't connect to server"};
// Any address missing from a case's answers map fails with this reason. The "probe fails to
// resolve" case relies on that.
const FetchFailure kUnknownHost{.reason = "Could not resolve host: elsewhere.test", .kind = "Couldn't resolve host name"};

// Appends 600 spaces, so the probe and page answers reach at least 600 bytes whatever their text.
// The "short" probe answer does not.
Bytes Padded(const Text& text) { return ToBytes(text + Text(600, ' ')); }

// The streamed fetch over a fixed answer, ended as soon as it is made.
class AnsweredFetch {
public:
    // complete_ is true only when the body is non-empty and the sink accepted it. An empty body
    // never reaches the sink, so Wait returns false and Status returns 0. The failure is passed
    // through either way.
    AnsweredFetch(const Fetched& answer, const BodySink& sink)
        : complete_(!answer.body.empty() && sink(answer.body.data(), answer.body.size())),
          failure_(answer.failure) {}
    // The whole answer was handed to the sink in the constructor, so every wait ends at once.
    bool Ended() const { return true; }
    bool WaitFor(double) { return true; }
    bool Wait() { return complete_; }
    long Status() const { return complete_ ? 200 : 0; }
    FetchFailure Failure() const { return failure_; }

private:
    bool complete_;
    FetchFailure failure_;
};

// What the events that tell a failure said.
struct Told {
    RunEventKind kind;
    Text address;
    Text reason;
    bool operator==(const Told&) const = default;
};

// Lets gtest print a Told when an EXPECT_EQ on vectors of them fails. The kind is shown as its
// integer value.
void PrintTo(const Told& t, std::ostream* out) {
    *out << "{kind " << static_cast<int>(t.kind) << ", " << t.address << ", " << t.reason << "}";
}

struct RunCase {
    const char* name;
    Text probe;  // empty: no probe
    // When set, the page goes through fetchPage instead of fetch. fetchPage ignores its second
    // argument and answers from the same map.
    bool pageThroughFetchPage;
    bool streamed;  // downloads through startDownload
    std::map<Text, Fetched> answers;
    std::vector<Told> told;
};

// Runs AnalysisThread to its end on this thread, with every fetch answered from c.answers. It
// returns the failing events in the order they were reported.
std::vector<Told> FailuresTold(const RunCase& c) {
    TempFolder runs;
    const runcheck::RunOptions options;
    runcheck::Log entries;
    RunEnvironment env =
        runcheck::TestRunEnvironment({.address = kPage, .runs = runs.path(), .probe = c.probe}, entries, options);
    env.picturePass = false;
    env.fetch = [&c](const Text& url) {
        const auto it = c.answers.find(url);
        return it == c.answers.end() ? Fetched(Bytes(), kUnknownHost) : it->second;
    };
    if (c.pageThroughFetchPage)
        env.fetchPage = [&env](const Text& url, Text&) { return env.fetch(url); };
    if (c.streamed)
        env.startDownload = [&env](const Text& url, BodySink sink) -> std::unique_ptr<RunningDownload> {
            // The fetch completes inside the AnsweredFetch constructor, so the download has
            // already ended when it is returned.
            return std::make_unique<DownloadOver<AnsweredFetch>>(AnsweredFetch(env.fetch(url), sink));
        };
    std::vector<Told> told;
    // What the failing events tell, instead of the entries.
    env.report = [&told](const RunEvent& e) {
        // Events whose failure is not failed are dropped, and no log entry is kept.
        if (e.failure.failed()) told.push_back({e.kind, e.address, e.failure.reason});
    };
    AnalysisThread(env);
    return told;
}

TEST(RunFailures, EachFailedFetchTellsWhy) {
    // Three double-quoted images in page order: one refused, one answering empty, and one picture.
    const Fetched page = Padded("<img src=\"" + kFails + "\"><img src=\"" + kEmpty + "\"><img src=\"" + kGood + "\">");
    const std::map<Text, Fetched> site = {{kProbe, Padded("probe")},
                                          {kPage, page},
                                          {kFails, Fetched(Bytes(), kRefused)},
                                          {kEmpty, Bytes()},
                                          {kGood, ToBytes(runcheck::PictureText(300 * 1024, 1))}};
    // Each variant changes exactly one address of the site, so only that fetch can fail.
    std::map<Text, Fetched> probeFails = site;
    probeFails[kProbe] = Fetched(Bytes(), kRefused);
    std::map<Text, Fetched> probeShort = site;
    probeShort[kProbe] = ToBytes("short");
    std::map<Text, Fetched> pageFails = site;
    pageFails[kPage] = Fetched(Bytes(), kRefused);

    using K = RunEventKind;
    // The empty answer and the short probe are answers: nothing failed.
    const std::vector<Told> download = {{K::FileDeleted, kFails, kRefused.reason}};
    const RunCase cases[] = {
        {"downloads at their turn", kProbe, false, false, site, download},
        {"downloads streamed", kProbe, true, true, site, download},
        {"probe fails", kProbe, false, true, probeFails, {{K::ProbeFailed, kProbe, kRefused.reason}}},
        {"probe answers short", kProbe, false, true, probeShort, {}},
        {"probe fails to resolve", "http://elsewhere.test/", false, true, site,
         {{K::ProbeFailed, "http://elsewhere.test/", kUnknownHost.reason}}},
        {"page fails", "", false, true, pageFails, {{K::PageFetchFailed, kPage, kRefused.reason}}},
        {"page fails, final address asked", "", true, true, pageFails, {{K::PageFetchFailed, kPage, kRefused.reason}}},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FailuresTold(c), c.told);
    }
}

}  // namespace
