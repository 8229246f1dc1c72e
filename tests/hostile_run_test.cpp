// Whole runs that meet a hostile server or a hostile page: each ends with
// its usual entries, touches nothing but its own folder, and the next run
// works.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "fetch/fetch_url.h"
#include "fetch/inet_calls.h"
#include "harvest/analysis_thread.h"
#include "harvest/entry_text.h"
#include "hostile_servers.h"
#include "run_checks.h"
#include "test_run_environment.h"
#include "temp_folder.h"

using namespace hostile;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using runcheck::ExpectLog;
using runcheck::Files;
using runcheck::FilesIn;
using runcheck::Log;

constexpr double kFetchLimit = 2;
constexpr double kSlack = 8;
constexpr long long kMiB = 1024 * 1024;

// The process's temporary folder becomes a folder of its own, set before
// any thread starts, so that anything written to "the temp folder" lands
// where the tests can see all of it.
class PrivateTempFolder : public ::testing::Environment {
public:
    void SetUp() override {
        folder_.emplace("kestrix-hostile");
        setenv("TMPDIR", folder_->path().c_str(), 1);
    }
    void TearDown() override { folder_.reset(); }

private:
    std::optional<TempFolder> folder_;
};
[[maybe_unused]] const auto* const kTempFolder = ::testing::AddGlobalTestEnvironment(new PrivateTempFolder);

const Text kTooSmall = "已删除此文件（原因：此文件小于200KB）";
const Text kKept292 = "已收录此文件（大小：292KB）";

// These runs check the network first.
Log CompleteRun(const Log& candidateEntries) { return runcheck::CompleteRun(true, candidateEntries); }

class HostileRun : public ::testing::Test {
protected:
    void SetUp() override {
        temp = fs::temp_directory_path();
        runs = temp / "runs";
        fs::create_directories(runs);
        std::ofstream(temp / "unrelated.txt") << "not the run's";
        before = Snapshot(temp);
        site.Serve("/probe", std::string(600, 'p'));
        site.Serve("/good.jpg", good);
        site.Serve("/second.jpg", second);
        site.Serve("/next", "<html>" + std::string(600, ' ') + "<img src=\"" + site.Url("/good.jpg") +
                                "\"></html>");
    }
    void TearDown() override {
        inet_calls::KestrixInetSetBodyLimit(0);
        fs::remove_all(runs);
        fs::remove(temp / "unrelated.txt");
    }

    // A run of the page at `page` with fetches limited to `limit` seconds;
    // returns its log and checks that it ended in time for its fetches.
    // Under a sanitizer the run's own work on a large page can take longer
    // than any fixed slack (minutes for 50 MB under ThreadSanitizer); a
    // run that hangs is still caught there by the test's own time limit.
    Log Run(const std::string& page, ClockReading start, double limit = kFetchLimit) {
        Log log;
        RunEnvironment env = runcheck::TestRunEnvironment(
            {.address = page, .runs = runs, .clock = start, .probe = site.Url("/probe"), .fetchLimit = limit}, log,
            options);
        int fetches = 0;
        env.fetch = [&fetches, fetch = env.fetch](const Text& url) {
            ++fetches;
            return fetch(url);
        };
        const auto begin = Clock::now();
        AnalysisThread(env);
        if (!UnderSanitizer()) {
            EXPECT_LT(std::chrono::duration<double>(Clock::now() - begin).count(), fetches * limit + kSlack);
        }
        return log;
    }

    // Runs a page holding only the good picture: the next run works.
    void ExpectNextRunWorks() {
        ExpectLog(Run(site.Url("/next"), kNext),
                  CompleteRun({"下载：" + site.Url("/good.jpg"), kKept292}));
        EXPECT_EQ(FilesIn(runs / kNextFolder), (Files{{"1（大小：292KB）.jpg", good}}));
    }

    // Nothing changed in the temp folder but the runs folder, and that holds
    // only the runs' own folders.
    void ExpectNothingElseTouched(const std::vector<Text>& batchFolders) {
        auto after = Snapshot(temp);
        std::erase_if(after, [](const auto& entry) { return entry.first.rfind("runs", 0) == 0; });
        auto expected = before;
        std::erase_if(expected, [](const auto& entry) { return entry.first.rfind("runs", 0) == 0; });
        EXPECT_EQ(after, expected);
        std::vector<Text> names;
        for (const auto& entry : fs::directory_iterator(runs)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, batchFolders);
    }

    static constexpr ClockReading kFirst{2021, 3, 3, 14, 5, 3};
    static constexpr ClockReading kNext{2021, 3, 3, 14, 5, 4};
    const Text kFirstFolder = "2021.3.3.14：5：3";
    const Text kNextFolder = "2021.3.3.14：5：4";

    Site site;
    const Bytes good = Picture(kPictureSize, 1);
    const Bytes second = Picture(kPictureSize, 2);
    runcheck::RunOptions options;
    fs::path temp;
    fs::path runs;
    std::map<std::string, std::string> before;
};

// A hostile link among the candidates: what the run logs for it and which
// file it leaves, if any.
struct LinkCase {
    const char* name;
    ScriptedServer::Behaviour behaviour;  // none: the link is on the site
    std::string link;                      // path on the server, or "{SITE}..." text
    uint64_t bodyLimit;                    // 0: the layer's own
    bool kept;
};
void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

class HostileLink : public HostileRun, public ::testing::WithParamInterface<LinkCase> {
protected:
    // Where a redirect to ftp:// would go; no connection may arrive.
    ScriptedServer ftpWatch{NeverAnswer};
};

TEST_P(HostileLink, RunEndsWithItsEntriesAndTheNextRunWorks) {
    const LinkCase& c = GetParam();
    inet_calls::KestrixInetSetBodyLimit(c.bodyLimit);
    std::unique_ptr<ScriptedServer> server;
    std::string link;
    if (c.behaviour) {
        server = std::make_unique<ScriptedServer>(c.behaviour);
        link = server->Url(c.link);
    } else {
        link = ReplaceAll(c.link, "{SITE}", site.Url(""));
    }
    site.Redirect("/loop", site.Url("/loop"));
    site.Redirect("/to-file", "file:///etc/passwd");
    site.Redirect("/to-ftp", "ftp://127.0.0.1:" + std::to_string(ftpWatch.port()) + "/pub/a.jpg");
    site.Serve("/page", "<html>" + std::string(600, ' ') + "<img src=\"" + link + "\"><img src=\"" +
                            site.Url("/second.jpg") + "\"></html>");

    const Log log = Run(site.Url("/page"), kFirst);
    // The entry shows a line break of the link escaped.
    const std::string shown = ReplaceAll(ReplaceAll(link, "\r", "\\x0D"), "\n", "\\x0A");
    Files files = {{"2（大小：292KB）.jpg", second}};
    if (c.kept) {
        files["1（大小：292KB）.jpg"] = Picture(kPictureSize, 9);
        ExpectLog(log, CompleteRun({"下载：" + shown, kKept292, "下载：" + site.Url("/second.jpg"), kKept292}));
    } else {
        ExpectLog(log, CompleteRun({"下载：" + shown, kTooSmall, "下载：" + site.Url("/second.jpg"), kKept292}));
    }
    EXPECT_EQ(FilesIn(runs / kFirstFolder), files);

    inet_calls::KestrixInetSetBodyLimit(0);
    ExpectNextRunWorks();
    ExpectNothingElseTouched({kFirstFolder, kNextFolder});
    EXPECT_TRUE(ftpWatch.Connections().empty()) << "an ftp address was reached";
    // Nothing of the text after a line break in a link reached the server.
    for (const std::string& target : site.Targets()) EXPECT_EQ(target.find("evil"), std::string::npos);
    for (const std::string& line : site.HeaderLines()) EXPECT_EQ(line.find("Injected"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, HostileLink,
    ::testing::Values(
        LinkCase{"NeverAnswers", NeverAnswer, "/silent.jpg", 0, false},
        LinkCase{"TricklesAByteASecond", TrickleByteASecond, "/slow.jpg", 0, false},
        LinkCase{"ClosesMidBody", CloseMidBody, "/cut.jpg", 0, false},
        LinkCase{"EndlessBody", EndlessBody, "/endless.jpg", 8 * kMiB, false},
        LinkCase{"MegabyteOfHeaders", MegabyteOfHeaders, "/headers.jpg", 0, false},
        LinkCase{"ThousandsOfCookies", ThousandsOfCookies, "/cookies.jpg", 0, true},
        LinkCase{"RedirectLoop", nullptr, "{SITE}/loop", 0, false},
        LinkCase{"RedirectToFile", nullptr, "{SITE}/to-file", 0, false},
        LinkCase{"RedirectToFtp", nullptr, "{SITE}/to-ftp", 0, false},
        LinkCase{"LineBreakAndHeaderText", nullptr,
                 "{SITE}/good.jpg\r\nX-Injected: 1\r\n\r\nGET /evil HTTP/1.1\r\nHost: 127.0.0.1", 0, false},
        LinkCase{"EncodedLineBreak", nullptr, "{SITE}/nothing.jpg%0D%0AX-Injected:%201%0D%0A", 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A page the size of a large photo page and then some: read whole, its
// links at both ends harvested.
TEST_F(HostileRun, PageOf50MegabytesIsHarvestedWhole) {
    std::string page = "<html><img src=\"" + site.Url("/good.jpg") + "\">";
    const std::string filler = "<p>http:\\/\\/example.invalid\\/ plain text, no quotes at all</p>\n";
    while (page.size() < 50 * kMiB) page += filler;
    page += "<script>var last = '" + ReplaceAll(site.Url("/second.jpg"), "/", "\\/") + "';</script></html>";
    site.Serve("/big-page", std::move(page));

    const long long peakBefore = PeakResidentBytes();
    const Log log = Run(site.Url("/big-page"), kFirst, 20);
    ExpectLog(log, CompleteRun({"下载：" + site.Url("/good.jpg"), kKept292,
                                "下载：" + site.Url("/second.jpg"), kKept292}));
    EXPECT_EQ(FilesIn(runs / kFirstFolder),
              (Files{{"1（大小：292KB）.jpg", good}, {"2（大小：292KB）.jpg", second}}));
    if (!UnderSanitizer()) {
        // The page passes through a handful of copies, never an unbounded number.
        EXPECT_LT(PeakResidentBytes() - peakBefore, 8 * 50 * kMiB);
    }
    ExpectNextRunWorks();
    ExpectNothingElseTouched({kFirstFolder, kNextFolder});
}

// Quotes of both kinds, and nothing else until one link at the very end.
TEST_F(HostileRun, PageOfNothingButQuotes) {
    std::string page;
    while (page.size() < 8 * kMiB) page += "\"'";
    page += "\"" + site.Url("/good.jpg") + "\"";
    site.Serve("/quotes", std::move(page));
    ExpectLog(Run(site.Url("/quotes"), kFirst, 10),
              CompleteRun({"下载：" + site.Url("/good.jpg"), kKept292}));
    EXPECT_EQ(FilesIn(runs / kFirstFolder), (Files{{"1（大小：292KB）.jpg", good}}));
    ExpectNextRunWorks();
    ExpectNothingElseTouched({kFirstFolder, kNextFolder});
}

}  // namespace
