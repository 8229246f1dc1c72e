// Whole runs against a site on loopback, through the real FetchUrl.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fetch/fetch_url.h"
#include "fetch_servers.h"
#include "harvest/analysis_thread.h"
#include "harvest/entry_text.h"
#include "harvest/downloads_ahead.h"
#include "loopback_site.h"
#include "run_checks.h"
#include "scripted_server.h"
#include "temp_folder.h"
#include "test_pictures.h"
#include "test_run_environment.h"
#include "threaded_downloads.h"

namespace fs = std::filesystem;

namespace {

using runcheck::ExpectLog;
using runcheck::Files;
using runcheck::FilesIn;
using runcheck::Log;

// Short enough for the timed-out link, long enough for a loopback picture
// on a busy machine.
constexpr double kFetchLimitSeconds = 1.5;
const Text kFolderName = "2021.3.3.14：5：3";
const ClockReading kStart{2021, 3, 3, 14, 5, 3};

using runcheck::Picture;
using runcheck::Png;

const Text kErrorPage =
    "<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1>"
    "<p>Back to <a href=\"http://127.0.0.1/\">the start page</a>.</p></body></html>";

// What happens to one candidate.
enum class Kind { Keep, Filtered, Duplicate, NotPicture, Small, SameContent, Failed };
struct Fate {
    Kind kind;
    int kb = 0;
};
constexpr Fate Keep(int kb) { return {Kind::Keep, kb}; }
constexpr Fate kFiltered{Kind::Filtered};
constexpr Fate kDuplicate{Kind::Duplicate};
constexpr Fate kNotPicture{Kind::NotPicture};
constexpr Fate kSmall{Kind::Small};
constexpr Fate kSameContent{Kind::SameContent};
constexpr Fate kFailed{Kind::Failed};

// The option states, in the order of the fate columns below.
struct Options {
    int filter;
    int compat;
};
constexpr Options kStates[4] = {{1, 0}, {0, 0}, {1, 1}, {0, 1}};

// One candidate, in harvest order: its address, what the site sends for it,
// and its fate in each option state.
struct Candidate {
    Text url;
    Bytes body;
    Fate fate[4];
};

Log EntriesFor(long long n, const Candidate& c, Fate fate, Files& kept) {
    const Text download = "下载：" + c.url;
    switch (fate.kind) {
    case Kind::Filtered: return {"跳过：" + c.url + "（原因：URL不符合过滤规则）"};
    case Kind::Duplicate: return {"跳过：" + c.url + "（原因：重复的URL）"};
    case Kind::NotPicture: return {download, "已删除此文件（原因：此文件非图片文件）"};
    case Kind::Small: return {download, "已删除此文件（原因：此文件小于200KB）"};
    case Kind::SameContent: return {download, "已删除此文件/原因：MD5重复"};
    case Kind::Failed: return {download, "已删除此文件（原因：下载失败）"};
    case Kind::Keep:
        kept[std::to_string(n) + "（大小：" + std::to_string(fate.kb) + "KB）.jpg"] = c.body;
        return {download, "已收录此文件（大小：" + std::to_string(fate.kb) + "KB）"};
    }
    return {};
}

// These runs check the network first.
const Log kRunStart = runcheck::RunStart(true);

// The log and the files of a complete run in which candidate i meets its
// fate of column columns[i].
std::pair<Log, Files> Expected(const std::vector<Candidate>& candidates, const std::vector<int>& columns) {
    Log entries;
    Files kept;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const Log own = EntriesFor(static_cast<long long>(i + 1), candidates[i], candidates[i].fate[columns[i]], kept);
        entries.insert(entries.end(), own.begin(), own.end());
    }
    return {runcheck::CompleteRun(true, entries), kept};
}

std::vector<Text> FolderNames(const fs::path& folder) {
    std::vector<Text> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The two ways a run downloads: one at a time, or ahead of their turn.
const bool kAheadModes[] = {false, true};
std::string ModeName(bool ahead) { return ahead ? "downloads ahead" : "one at a time"; }

class RunTest : public ::testing::Test {
protected:
    void SetUp() override {
        BuildSite();
    }

    void BuildSite() {
        const Text b = site.Base();
        const Bytes big = Picture(1048576, 1);
        const Bytes copy = Picture(250000, 5);
        candidates = {
            // Double-quoted links, in page order.          on/off  off/off  on/on  off/on
            {b + "/pics/big.jpg", big,                     {Keep(1024), Keep(1024), Keep(1024), Keep(1024)}},
            {b + "/pics/exact.jpg", Picture(204800, 2),    {Keep(200), Keep(200), Keep(200), Keep(200)}},
            {b + "/pics/small.jpg", Picture(204799, 3),    {kSmall, Keep(199), kSmall, Keep(199)}},
            {b + "/pics/photo.png", Png(300000),           {Keep(292), Keep(292), Keep(292), Keep(292)}},
            {b + "/pics/missing.jpg", ToBytes(kErrorPage), {kNotPicture, kNotPicture, kSmall, Keep(0)}},
            {b + "/pics/copy-a.jpg", copy,                 {Keep(244), Keep(244), Keep(244), Keep(244)}},
            {b + "/pics/copy-b.jpg", copy,                 {kSameContent, kSameContent, kSameContent, kSameContent}},
            {b + "/pics/big.jpg", big,                     {kDuplicate, kDuplicate, kDuplicate, kDuplicate}},
            {b + "/pics/edge.jpg?v=1", Picture(230000, 4), {Keep(224), Keep(224), Keep(224), Keep(224)}},
            {b + "/pics/edge.jpg", Bytes(),                {kDuplicate, kDuplicate, kDuplicate, kDuplicate}},
            {silent.Url("/slow.jpg"), Bytes(),             {kSmall, kFailed, kSmall, kFailed}},
            {refused.Url("/down.jpg"), Bytes(),            {kSmall, kFailed, kSmall, kFailed}},
            {"https://500px.com{{url}}", Bytes(),          {kFiltered, kFiltered, kSmall, kFailed}},
            {b + "/a", ToBytes(kErrorPage),                {kFiltered, kFiltered, kSmall, kSameContent}},
            {b + "/files/doc.pdf", ToBytes(kErrorPage),    {kFiltered, kFiltered, kSmall, kSameContent}},
            {b + "/files/app.js", ToBytes(kErrorPage),     {kFiltered, kFiltered, kSmall, kSameContent}},
            {b + "/files/site.css", ToBytes(kErrorPage),   {kFiltered, kFiltered, kSmall, kSameContent}},
            {b + "/files/example.com", ToBytes(kErrorPage), {kFiltered, kFiltered, kSmall, kSameContent}},
            {b + "/files/doc.pdf", ToBytes(kErrorPage),    {kFiltered, kFiltered, kDuplicate, kDuplicate}},
            // Single-quoted links come after all double-quoted ones.
            {b + "/pics/single.jpg", Picture(220000, 6),   {Keep(214), Keep(214), Keep(214), Keep(214)}},
            {b + "/pics/big.jpg", big,                     {kDuplicate, kDuplicate, kDuplicate, kDuplicate}},
        };
        // Every picture by its path; the rest, missing.jpg included, gets the error page.
        for (int i : {0, 1, 2, 3, 5, 6, 8, 19}) {
            const Text path = candidates[i].url.substr(b.size());
            site.Serve(path.substr(0, path.find('?')), candidates[i].body);
        }
        site.Serve("/probe", ToBytes(Text(600, 'p')));
        site.Serve("/page", ToBytes(FixturePage()));
        site.Serve("/plain", ToBytes("<html>" + Text(600, ' ') + "no quoted links at all</html>"));
        site.Serve("/short-probe", ToBytes(Text(499, 'p')));
        Text zeroEarly(2000, 'p');
        zeroEarly[499] = '\0';
        site.Serve("/zero-early", ToBytes(zeroEarly));
    }

    // Carries every case of the table: escaped slashes, Chinese text right
    // before quotes, short https: literals before later links in both kinds
    // of quotes, and a single-quoted link in a double-quoted attribute.
    Text FixturePage() const {
        const Text b = site.Base();
        const Text escaped = ReplaceAll(b, "/", "\\/");
        return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>热门照片</title>\n"
               "<script>if (location.protocol == \"https:\" || p == 'https:') secure();</script>\n"
               "</head><body>\n"
               "<img src=\"" + b + "/pics/big.jpg\">\n"
               "<a onclick=\"show('" + b + "/pics/single.jpg')\">单引号</a>\n"
               "<script>var photo = {\"url\":\"" + escaped + "\\/pics\\/exact.jpg\"};</script>\n"
               "<p>小图\"" + b + "/pics/small.jpg\"</p>\n"
               "<img src=\"" + b + "/pics/photo.png\"><img src=\"" + b + "/pics/missing.jpg\">\n"
               "<img src=\"" + b + "/pics/copy-a.jpg\"><img src=\"" + b + "/pics/copy-b.jpg\">\n"
               "<img src=\"" + b + "/pics/big.jpg\">\n"
               "<img src=\"" + b + "/pics/edge.jpg?v=1\"><img src=\"" + b + "/pics/edge.jpg\">\n"
               "<img src=\"" + silent.Url("/slow.jpg") + "\"><img src=\"" + refused.Url("/down.jpg") + "\">\n"
               "<a href=\"https://500px.com{{url}}\">template</a><a href=\"" + b + "/a\">a</a>\n"
               "<a href=\"" + b + "/files/doc.pdf\">pdf</a><script src=\"" + b + "/files/app.js\"></script>\n"
               "<link href=\"" + b + "/files/site.css\"><a href=\"" + b + "/files/example.com\">com</a>\n"
               "<a href=\"" + b + "/files/doc.pdf\">pdf again</a>\n"
               "<script>var again = '" + b + "/pics/big.jpg';</script>\n"
               "</body></html>\n";
    }

    // The environment of a run: the box holds `box`, the log goes to `log`.
    RunEnvironment Environment(const Text& box, Log& log, const Text& probe = Text()) {
        RunEnvironment env = runcheck::TestRunEnvironment(
            {.address = box, .runs = runs, .clock = kStart, .probe = probe.empty() ? site.Base() + "/probe" : probe,
             .fetchLimit = kFetchLimitSeconds},
            log, options);
        env.fetch = [this, fetch = env.fetch](const Text& url) {
            fetchCount++;
            // Nothing leaves the machine: other addresses fail as without a network.
            if (url.rfind("http://127.0.0.1:", 0) != 0) return Fetched();
            return fetch(url);
        };
        if (ahead) env.startDownload = runcheck::ThreadedDownloads(kFetchLimitSeconds, *inFlight);
        env.picturePass = picturePass;
        return env;
    }
    Text PageAddress() const { return site.Base() + "/page"; }

    // Runs the page in each download mode and option state, each from an
    // empty runs folder, and hands `check` what it logged.
    void RunInEveryModeAndState(const std::function<void(bool mode, int state, const Log& log)>& check) {
        for (const bool mode : kAheadModes) {
            for (int state = 0; state < 4; ++state) {
                SCOPED_TRACE(ModeName(mode) + ", filter " + std::to_string(kStates[state].filter) +
                             " compat " + std::to_string(kStates[state].compat));
                runsFolder.Empty();
                options.filter = kStates[state].filter;
                options.compat = kStates[state].compat;
                ahead = mode;
                inFlight = std::make_unique<runcheck::InFlight>();
                Log log;
                AnalysisThread(Environment(PageAddress(), log));
                check(mode, state, log);
            }
        }
    }

    // The error page for everything else, missing.jpg included.
    fetchtest::LoopbackSite site{kErrorPage};
    fetchtest::ScriptedServer silent{fetchtest::NeverAnswer};  // a link that times out
    fetchtest::RefusedPort refused;  // one that is refused
    std::vector<Candidate> candidates;
    TempFolder runsFolder{"kestrix-run"};
    const fs::path& runs = runsFolder.path();
    runcheck::RunOptions options;
    std::atomic<int> fetchCount{0};
    // Downloads go ahead of their turn, through a threaded stand-in.
    bool ahead = false;
    // The tables are of the quoted links' run; the picture pass comes after
    // it, and its own tests say what it adds.
    bool picturePass = false;
    std::unique_ptr<runcheck::InFlight> inFlight = std::make_unique<runcheck::InFlight>();
};

// Downloads ahead of their turn change nothing but the timing: every option
// state leaves the entries and files of the one-at-a-time run.
TEST_F(RunTest, EveryOptionStateLeavesItsLogAndFiles) {
    RunInEveryModeAndState([&](bool mode, int state, const Log& log) {
        const auto [expectedLog, expectedFiles] = Expected(candidates, std::vector<int>(candidates.size(), state));
        ExpectLog(log, expectedLog);
        ASSERT_EQ(FolderNames(runs), std::vector<Text>{kFolderName});
        EXPECT_EQ(FilesIn(runs / kFolderName), expectedFiles);
        if (!mode) return;
        EXPECT_LE(inFlight->most, static_cast<int>(kDownloadsInFlight));
        // The link that never answers holds its turn while later ones come.
        EXPECT_GT(inFlight->most, 1);
    });
}

// The picture pass leaves the run of the quoted links as it is, entry for
// entry and file for file, and then takes the one address that run skipped
// as a part of an earlier one (edge.jpg after edge.jpg?v=1): numbered on,
// screened as usual (its body is the kept edge.jpg?v=1's).
TEST_F(RunTest, ThePicturePassOnlyAddsAfterTheQuotedLinksRun) {
    picturePass = true;
    RunInEveryModeAndState([&](bool, int state, const Log& log) {
        auto [expectedLog, expectedFiles] = Expected(candidates, std::vector<int>(candidates.size(), state));
        expectedLog.pop_back();
        const Text edge = site.Base() + "/pics/edge.jpg";
        expectedLog.insert(expectedLog.end(),
                           {"开始解析网页中的图片", "下载：" + edge, "已删除此文件/原因：MD5重复", "分析线程退出"});
        ExpectLog(log, expectedLog);
        EXPECT_EQ(FilesIn(runs / kFolderName), expectedFiles);
    });
}

TEST_F(RunTest, OptionsToggledDuringARunApplyFromTheNextTest) {
    const Text smallDownload = "下载：" + candidates[2].url;
    const Text errorDownload = "下载：" + candidates[4].url;
    for (const bool mode : kAheadModes) {
        SCOPED_TRACE(ModeName(mode));
        runsFolder.Empty();
        options.filter = 1;
        options.compat = 0;
        ahead = mode;
        Log log;
        RunEnvironment env = Environment(PageAddress(), log);
        // The user toggles while a download runs: after the filter rules of the
        // candidate, before its screening.
        env.report = LogEntriesTo([&](const Text& entry) {
            log.push_back(entry);
            if (entry == smallDownload) options.filter = 0;
            if (entry == errorDownload) options.compat = 1;
        });
        AnalysisThread(env);
        std::vector<int> columns(candidates.size(), 3);  // filter off, compat on
        columns[0] = columns[1] = 0;                     // before the first toggle
        columns[2] = columns[3] = 1;                     // filter off, compat still off
        const auto [expectedLog, expectedFiles] = Expected(candidates, columns);
        ExpectLog(log, expectedLog);
        EXPECT_EQ(FilesIn(runs / kFolderName), expectedFiles);
    }
}

// Links the filter did not apply to are downloaded ahead; once it applies
// again they are skipped at their turn and their downloads leave no file.
TEST_F(RunTest, DownloadsAheadThatATogglePutsUnderTheFilterLeaveNoFile) {
    options.filter = 0;
    options.compat = 1;
    ahead = true;
    // Just before the links the filter skips: they are already on their way.
    const Text toggleAt = "下载：" + candidates[11].url;
    Log log;
    RunEnvironment env = Environment(PageAddress(), log);
    env.report = LogEntriesTo([&](const Text& entry) {
        log.push_back(entry);
        if (entry == toggleAt) options.compat = 0;
    });
    AnalysisThread(env);
    std::vector<int> columns(candidates.size(), 1);  // filter off, compat off
    std::fill(columns.begin(), columns.begin() + 12, 3);  // before the toggle
    const auto [expectedLog, expectedFiles] = Expected(candidates, columns);
    ExpectLog(log, expectedLog);
    EXPECT_EQ(FilesIn(runs / kFolderName), expectedFiles);
    const auto downloads = std::count_if(log.begin(), log.end(),
                                         [](const Text& e) { return e.rfind("下载：", 0) == 0; });
    EXPECT_GT(inFlight->started, downloads) << "no download was given up";
}

struct EndCase {
    const char* what;
    std::vector<Text> box;  // successive readings of the input box
    Text probePath;
    Log log;
    int fetches;
};

TEST_F(RunTest, TheWaysARunEndsEarly) {
    const Text network =
        "网络异常，可能的原因：\r\n1. 网络故障，请检查网络。\r\n"
        "2. 您使用的是Windows XP，本程序不兼容Windows XP，请更换其他操作系统。\r\n3. 您输入的URL有误。";
    const Text page =
        "500px访问异常,可能的原因：\r\n1. 您输入的URL不正确。\r\n2. 500px被屏蔽，请翻墙后访问。\r\n"
        "3. 网络故障，请检查网络设置。\r\n4. 本程序不兼容Windows XP，请更换其他操作系统使用。";
    const Log noAddress = {"分析线程启动", " 未输入URL，线程无法工作。", "分析线程退出"};
    const Log probeFailed = {"分析线程启动", "检查网络连接……", network, "分析线程退出"};
    Log pageFailed = kRunStart;
    pageFailed.push_back(page);
    const Text b = site.Base();
    const std::vector<EndCase> cases = {
        {"empty box", {""}, "/probe", noAddress, 0},
        {"hint text", {" 请输入URL……"}, "/probe", noAddress, 0},
        {"probe shorter than 500 bytes", {PageAddress()}, "/short-probe", probeFailed, 1},
        {"probe with a zero byte early", {PageAddress()}, "/zero-early", probeFailed, 1},
        {"probe refused", {PageAddress()}, "", probeFailed, 1},
        {"only blanks in the box", {"   "}, "/probe", pageFailed, 2},
        {"page with a zero byte early", {b + "/zero-early"}, "/probe", pageFailed, 2},
        {"page not found: an error page under 500 bytes", {b + "/nothing-here"}, "/probe", pageFailed, 2},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.what);
        Log log;
        RunEnvironment env = Environment("", log, c.probePath.empty() ? refused.Url("/") : b + c.probePath);
        auto readings = std::make_shared<size_t>(0);
        env.输入框 = [box = c.box, readings] { return box[std::min((*readings)++, box.size() - 1)]; };
        fetchCount = 0;
        AnalysisThread(env);
        ExpectLog(log, c.log);
        EXPECT_EQ(fetchCount, c.fetches);
        EXPECT_TRUE(fs::is_empty(runs));  // no folder before the page is in
    }
}

TEST_F(RunTest, TheAddressIsReadAgainAfterTheProbe) {
    Log log;
    RunEnvironment env = Environment("", log);
    std::vector<Text> readings;
    // The box holds a bad address until the probe has been fetched.
    env.输入框 = [&] {
        readings.push_back(fetchCount == 0 ? site.Base() + "/nothing-here" : site.Base() + "/plain");
        return readings.back();
    };
    AnalysisThread(env);
    ExpectLog(log, runcheck::CompleteRun(true, {}));
    EXPECT_EQ(readings.size(), 3u);
    EXPECT_EQ(FolderNames(runs), std::vector<Text>{kFolderName});
    EXPECT_TRUE(fs::is_empty(runs / kFolderName));
}

TEST_F(RunTest, ARunNeverWritesIntoAFolderItDidNotCreate) {
    fs::create_directory(runs / kFolderName);
    std::ofstream(runs / kFolderName / "1.jpg") << "an earlier run's file";
    fs::create_directory(runs / (kFolderName + "（2）"));
    Log log;
    AnalysisThread(Environment(PageAddress(), log));
    const auto [expectedLog, expectedFiles] = Expected(candidates, std::vector<int>(candidates.size(), 0));
    ExpectLog(log, expectedLog);
    EXPECT_EQ(FilesIn(runs / kFolderName), (Files{{"1.jpg", ToBytes("an earlier run's file")}}));
    EXPECT_TRUE(fs::is_empty(runs / (kFolderName + "（2）")));
    EXPECT_EQ(FilesIn(runs / (kFolderName + "（3）")), expectedFiles);
}

TEST_F(RunTest, TwoRunsInTheSameSecondKeepApart) {
    Log logs[2];
    Log shared;
    std::mutex sharedMutex;
    RunEnvironment envs[2] = {Environment(PageAddress(), logs[0]), Environment(PageAddress(), logs[1])};
    for (int i = 0; i < 2; ++i) {
        // One log box for both, as in the window: each entry lands whole.
        envs[i].report = LogEntriesTo([&, i](const Text& entry) {
            logs[i].push_back(entry);
            std::lock_guard<std::mutex> lock(sharedMutex);
            shared.push_back(entry);
        });
    }
    std::thread first([&] { AnalysisThread(envs[0]); });
    std::thread second([&] { AnalysisThread(envs[1]); });
    first.join();
    second.join();

    const auto [expectedLog, expectedFiles] = Expected(candidates, std::vector<int>(candidates.size(), 0));
    ExpectLog(logs[0], expectedLog);
    ExpectLog(logs[1], expectedLog);
    Log both = logs[0];
    both.insert(both.end(), logs[1].begin(), logs[1].end());
    std::sort(both.begin(), both.end());
    std::sort(shared.begin(), shared.end());
    EXPECT_EQ(shared, both);
    ASSERT_EQ(FolderNames(runs), (std::vector<Text>{kFolderName, kFolderName + "（2）"}));
    EXPECT_EQ(FilesIn(runs / kFolderName), expectedFiles);
    EXPECT_EQ(FilesIn(runs / (kFolderName + "（2）")), expectedFiles);
}

TEST_F(RunTest, AFolderThatCannotBeCreatedEndsTheRun) {
    const struct {
        fs::path runsFolder;
        Text entry;
    } cases[] = {
        {runs / "gone", "无法创建文件夹：" + (runs / "gone" / kFolderName).string()},
        // No home folder: nothing is made, not even in the current folder.
        {fs::path(), "无法创建文件夹：找不到存放图片的文件夹（没有主文件夹）"},
    };
    const fs::path here = fs::current_path();
    fs::current_path(runs);
    for (const auto& c : cases) {
        Log log;
        RunEnvironment env = Environment(PageAddress(), log);
        env.runsFolder = c.runsFolder;
        fetchCount = 0;
        AnalysisThread(env);
        Log expected = kRunStart;
        expected.push_back(c.entry);
        expected.push_back("分析线程退出");
        ExpectLog(log, expected);
        EXPECT_EQ(fetchCount, 2);  // the probe and the page, no candidate
        EXPECT_TRUE(fs::is_empty(runs));
    }
    fs::current_path(here);
}

TEST_F(RunTest, TheFolderNameComesFromOneReadingOfTheClock) {
    Log log;
    RunEnvironment env = Environment(site.Base() + "/plain", log);
    int readings = 0;
    // Each reading is a second later, across a minute boundary.
    env.localClock = [&readings] {
        const int second = 59 + readings++;
        return ClockReading{2019, 1, 1, 9, 4 + second / 60, second % 60};
    };
    AnalysisThread(env);
    EXPECT_EQ(readings, 1);
    EXPECT_EQ(FolderNames(runs), std::vector<Text>{"2019.1.1.9：4：59"});
}

}  // namespace
