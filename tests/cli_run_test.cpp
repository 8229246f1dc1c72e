// Whole runs of the real kestrix-get program against a site on loopback:
// what it prints, the files it leaves, its exit status, and how it ends
// when stopped from outside.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "cli/options.h"
#include "cli/run_summary.h"
#include "cli/single_run.h"
#include "fetch_servers.h"
#include "harvest/analysis_thread.h"
#include "harvest/entry_text.h"
#include "loopback_site.h"
#include "run_checks.h"
#include "scripted_server.h"
#include "stand_in_program.h"
#include "temp_folder.h"
#include "test_pictures.h"
#include "wait.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

using Lines = std::vector<Text>;

// The multi-line failure entries as printed, one line each.
Lines PrintedLines(RunEventKind kind) {
    Lines lines;
    std::istringstream in(EntryLines(RenderEntry(RunEvent{.kind = kind})));
    for (Text line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

Text Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Text(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Lines SplitLines(const Text& text) {
    Lines lines;
    std::istringstream in(text);
    for (Text line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

const Text kNotFound =
    "<html><body>Not found. Back to <a href=\"http://127.0.0.1/\">the start</a>.</body></html>";

Text Picture(size_t size, unsigned char seed) { return runcheck::PictureText(size, seed); }

struct Outcome {
    int status = -1;
    Text out;
    Text err;
};

// How RunProgram starts kestrix-get, when not plainly.
struct Launch {
    // Shell commands run first, in the shell that then becomes kestrix-get
    // (such as "ulimit -f 100;").
    std::string shell = std::string();
    // The program's standard output, instead of a file.
    int out = -1;
    // Changes to the inherited environment: "NAME=value" sets one, "NAME"
    // alone removes it.
    std::vector<std::string> variables = {};
};

// Runs kestrix-get with `args`, its standard output and error going to
// files. A run that hangs is killed after a minute, far beyond any limit
// the tests pass, so a fetch that ignores its limit fails instead of
// stalling the suite.
// `whileRunning`, when given, is called with the child's pid every few ms
// until the program ends. The status is -1 when a signal killed it.
Outcome RunProgram(const std::vector<std::string>& args,
                   const std::function<void(pid_t)>& whileRunning = nullptr, const Launch& launch = {}) {
    TempFolder io;
    const std::string outPath = (io.path() / "out").string();
    const std::string errPath = (io.path() / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (launch.out >= 0)
        posix_spawn_file_actions_adddup2(&actions, launch.out, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all = {KESTRIX_GET};
    if (!launch.shell.empty()) all = {"/bin/sh", "-c", launch.shell + " exec \"$0\" \"$@\"", KESTRIX_GET};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.push_back(*e);
    for (const std::string& v : launch.variables) {
        const std::string name = v.substr(0, v.find('=')) + "=";
        std::erase_if(environment, [&](const std::string& e) { return e.starts_with(name); });
        if (v.find('=') != std::string::npos) environment.push_back(v);
    }
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    Outcome outcome;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << KESTRIX_GET;
        return outcome;
    }
    int wstatus = 0;
    const bool ended = testwait::WaitUntil(
        [&] {
            if (::waitpid(pid, &wstatus, WNOHANG) != 0) return true;
            if (whileRunning) whileRunning(pid);
            return false;
        },
        60);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &wstatus, 0);
        ADD_FAILURE() << "kestrix-get did not end within a minute";
    }
    outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    outcome.out = Slurp(outPath);
    outcome.err = Slurp(errPath);
    return outcome;
}

// The names in `folder`, sorted.
std::vector<Text> Names(const fs::path& folder) {
    std::vector<Text> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

constexpr size_t kBigSize = 300 * 1024 + 5;
constexpr size_t kSmallSize = 10 * 1024;

class CliRun : public ::testing::Test {
protected:
    CliRun() {
        site.Serve("/probe", Text(600, 'p'));
        site.Serve("/short", Text(499, 's'));
        site.Serve("/pic/a.jpg", Picture(kBigSize, 1));
        site.Serve("/pic/b.jpg", Picture(kBigSize, 1));  // the same bytes as a.jpg
        site.Serve("/pic/small.jpg", Picture(kSmallSize, 2));
        site.Serve("/style.css", "body{}");
        site.Serve("/page", Page());
    }

    // a.jpg twice, b.jpg (same content), small.jpg, a missing picture (a
    // 404 web page), and style.css between single quotes.
    Text Page() const {
        Text page = "<html><body>";
        for (const char* p : {"/pic/a.jpg", "/pic/a.jpg", "/pic/b.jpg", "/pic/small.jpg", "/missing.jpg"})
            page += "<img src=\"" + site.Url(p) + "\">\n";
        page += "<link href='" + site.Url("/style.css") + "'>\n";
        page += Text(600, ' ') + "</body></html>";
        return page;
    }

    // The entries printed for the page with both options at their defaults,
    // after the check of the network or with none.
    Lines DefaultEntries(bool probed = true) const {
        return runcheck::Printed(runcheck::CompleteRun(
            probed, {"下载：" + site.Url("/pic/a.jpg"),
                   "已收录此文件（大小：300KB）",
                   "跳过：" + site.Url("/pic/a.jpg") + "（原因：重复的URL）",
                   "下载：" + site.Url("/pic/b.jpg"),
                   "已删除此文件/原因：MD5重复",
                   "下载：" + site.Url("/pic/small.jpg"),
                   "已删除此文件（原因：此文件小于200KB）",
                   "下载：" + site.Url("/missing.jpg"),
                   "已删除此文件（原因：此文件非图片文件）",
                   "跳过：" + site.Url("/style.css") + "（原因：URL不符合过滤规则）"}));
    }

    Text Summary(const Text& url, const Text& rest) const { return "kestrix-get: " + url + ": " + rest + "\n"; }

    // Counts the requests for each path; a 404 web page for unknown ones.
    fetchtest::LoopbackSite site{kNotFound};
    TempFolder runs;
};

TEST_F(CliRun, CompleteRunPrintsEveryEntryAndKeepsThePicture) {
    const Outcome o = RunProgram({"-d", runs.path().string(), "--probe", site.Url("/probe"),
                                  "--timeout", "10", site.Url("/page")});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(SplitLines(o.out), DefaultEntries());
    EXPECT_EQ(o.err, Summary(site.Url("/page"),
                             "completed, 6 links, 4 downloaded, 1 kept (307205 bytes), 3 deleted "
                             "(1 not a picture, 1 under 200 KB, 1 same content, 0 failed), "
                             "2 skipped (1 filtered, 1 duplicate), 0 not saved"));
    EXPECT_EQ(site.Requests("/probe"), 1);

    const std::vector<Text> folders = Names(runs.path());
    ASSERT_EQ(folders.size(), 1u);
    // year.month.day.hour：minute：second, as the window names it
    EXPECT_EQ(std::count(folders[0].begin(), folders[0].end(), '.'), 3);
    const fs::path folder = runs.path() / folders[0];
    EXPECT_EQ(Names(folder), std::vector<Text>{"1（大小：300KB）.jpg"});
    EXPECT_EQ(Slurp(folder / "1（大小：300KB）.jpg"), Picture(kBigSize, 1));
}

// The options change the fates; the summary shows each state's tally.
TEST_F(CliRun, OptionsReachTheRun) {
    const struct {
        std::vector<std::string> options;
        Text summary;
        size_t keptFiles;
    } cases[] = {
        {{},
         "1 kept (307205 bytes), 3 deleted (1 not a picture, 1 under 200 KB, 1 same content, 0 failed), "
         "2 skipped (1 filtered, 1 duplicate)", 1},
        {{"--no-filter"},
         "2 kept (317445 bytes), 2 deleted (1 not a picture, 0 under 200 KB, 1 same content, 0 failed), "
         "2 skipped (1 filtered, 1 duplicate)", 2},
        {{"--compat"},
         "1 kept (307205 bytes), 4 deleted (0 not a picture, 3 under 200 KB, 1 same content, 0 failed), "
         "1 skipped (0 filtered, 1 duplicate)", 1},
        {{"--compat", "--no-filter"},
         "4 kept (" + std::to_string(kBigSize + kSmallSize + 6 + kNotFound.size()) + " bytes), 1 deleted (0 not a picture, 0 under 200 KB, 1 same content, 0 failed), "
         "1 skipped (0 filtered, 1 duplicate)", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        TempFolder folder;
        std::vector<std::string> args = {"-q", "--no-probe", "-d", folder.path().string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(site.Url("/page"));
        const Outcome o = RunProgram(args);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, "");
        EXPECT_NE(o.err.find(c.summary), Text::npos) << o.err;
        const std::vector<Text> made = Names(folder.path());
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(Names(folder.path() / made[0]).size(), c.keptFiles);
    }
}

TEST_F(CliRun, NoProbeFetchesNothingAndLogsNoCheck) {
    const Outcome o = RunProgram({"--no-probe", "-d", runs.path().string(), site.Url("/page")});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(SplitLines(o.out), DefaultEntries(false));
    EXPECT_EQ(site.Requests("/probe"), 0);
}

TEST_F(CliRun, RunsThatEndEarly) {
    const Text page = site.Url("/page");
    const struct {
        const char* name;
        std::vector<std::string> args;
        Lines out;
    } cases[] = {
        {"probe too short",
         {"--probe", site.Url("/short"), page},
         {"*分析线程启动", "*检查网络连接……"}},
        {"page too short",
         {"--no-probe", site.Url("/short")},
         runcheck::Printed(runcheck::RunStart(false))},
        {"empty address", {"--no-probe", ""}, {"*分析线程启动", "* 未输入URL，线程无法工作。", "*分析线程退出"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"-d", runs.path().string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome o = RunProgram(args);
        EXPECT_EQ(o.status, 1);
        Lines expected = c.out;
        if (Text(c.name) == "probe too short") {
            for (const Text& l : PrintedLines(RunEventKind::ProbeFailed)) expected.push_back(l);
            expected.push_back("*分析线程退出");
        } else if (Text(c.name) == "page too short") {
            for (const Text& l : PrintedLines(RunEventKind::PageFetchFailed)) expected.push_back(l);
        }
        EXPECT_EQ(SplitLines(o.out), expected);
        EXPECT_NE(o.err.find(": ended early, 0 links, 0 downloaded"), Text::npos) << o.err;
    }
    EXPECT_TRUE(Names(runs.path()).empty());
}

TEST_F(CliRun, EveryAddressIsARunOfItsOwn) {
    const Text page = site.Url("/page");
    const Outcome both = RunProgram({"-q", "--no-probe", "-d", runs.path().string(), page, page});
    EXPECT_EQ(both.status, 0);
    EXPECT_EQ(SplitLines(both.err).size(), 2u);
    // Two runs in the same second still get folders of their own.
    EXPECT_EQ(Names(runs.path()).size(), 2u);

    const Outcome oneFails =
        RunProgram({"-q", "--no-probe", "-d", runs.path().string(), site.Url("/short"), page});
    EXPECT_EQ(oneFails.status, 1);
    const Lines summaries = SplitLines(oneFails.err);
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_NE(summaries[0].find("ended early"), Text::npos);
    EXPECT_NE(summaries[1].find("completed, 6 links"), Text::npos);
}

TEST_F(CliRun, TimeoutLimitsEachFetch) {
    fetchtest::ScriptedServer silent{fetchtest::NeverAnswer};
    const Text stalled = silent.Url("/stalled-picture.jpg");
    site.Serve("/stalling", "<img src=\"" + stalled + "\">" + Text(600, ' '));
    const Outcome o = RunProgram({"--no-probe", "--no-filter", "--timeout", "1", "-d",
                                  runs.path().string(), site.Url("/stalling")});
    EXPECT_EQ(o.status, 0);
    const Lines out = SplitLines(o.out);
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[out.size() - 3], "*下载：" + stalled);
    EXPECT_EQ(out[out.size() - 2], "*已删除此文件（原因：下载失败）");
}

// A link holding a line break and terminal escapes prints as one entry,
// with nothing a terminal would obey.
TEST_F(CliRun, LinksCannotForgeEntriesOrSteerTheTerminal) {
    const Text forged = "*已收录此文件（大小：9999KB）";
    site.Serve("/forging", "<img src=\"" + site.Url("/x.jpg") + "\n" + forged + "\n*分析线程退出\x1B]0;owned\x07\">" +
                               Text(600, ' '));
    const Outcome o = RunProgram({"--no-probe", "-d", runs.path().string(), site.Url("/forging")});
    const Lines out = SplitLines(o.out);
    EXPECT_EQ(std::count(out.begin(), out.end(), forged), 0) << o.out;
    EXPECT_EQ(std::count(out.begin(), out.end(), "*分析线程退出"), 1) << o.out;
    EXPECT_EQ(o.out.find_first_of("\x1B\x07\r"), Text::npos);
}

// A stand-in browser that records its command line and pid, then waits
// for ever; and what it left, once the program has ended.
class StandInBrowser {
public:
    StandInBrowser() : variable_("KESTRIX_RENDERER", StandInProgram(bin_.path(), "browser", Script())) {}

    bool Started() const { return !Slurp(Pid()).empty(); }
    // Gone, or a zombie only its new parent is left to reap.
    bool Gone() const {
        const Text pid = Slurp(Pid()).substr(0, Slurp(Pid()).find('\n'));
        if (ProcessEnds(pid)) return true;
        ::kill(std::stoi(pid), SIGKILL);
        return false;
    }
    Text Profile() const {
        for (const Text& line : SplitLines(Slurp(bin_.path() / "args")))
            if (line.rfind("--user-data-dir=", 0) == 0) return line.substr(line.find('=') + 1);
        return Text();
    }
    bool SawCredentials() const { return Slurp(bin_.path() / "args").find("secret") != Text::npos; }

private:
    fs::path Pid() const { return bin_.path() / "pid"; }
    Text Script() const {
        // A wrapper that starts the real browser as its child, as Debian's
        // chromium-headless-shell does.
        return "printf '%s\\n' \"$@\" > '" + (bin_.path() / "args").string() + "'\nsleep 600 &\necho $! > '" +
               Pid().string() + "'\nwait\n";
    }

    TempFolder bin_;
    ScopedVariable variable_;
};

// Ended from outside during a download, with or without a browser
// rendering the page, the program ends at once with 128 + the signal,
// after removing the download's part file, the browser and its profile.
TEST_F(CliRun, InterruptedRunsLeaveNothing) {
    fetchtest::ScriptedServer silent{fetchtest::NeverAnswer};
    site.Serve("/stalling", "<img src=\"" + silent.Url("/stalled-picture.jpg") + "\">" + Text(600, ' '));
    for (const bool render : {false, true}) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1}) {
            SCOPED_TRACE(std::string(render ? "with" : "without") + " a browser, signal " + std::to_string(signal));
            TempFolder folder;
            std::optional<StandInBrowser> browser;
            if (render) browser.emplace();
            bool sent = false;
            std::vector<std::string> args = {"--no-probe", "--timeout", "50", "-d", folder.path().string(),
                                              site.Url("/stalling")};
            if (!render) args.insert(args.begin(), "--no-render");
            const Outcome o = RunProgram(args, [&](pid_t pid) {
                if (sent || (browser && !browser->Started())) return;
                for (const auto& run : fs::directory_iterator(folder.path()))
                    if (fs::exists(run.path() / "1.jpg.part")) sent = ::kill(pid, signal) == 0;
            });
            EXPECT_TRUE(sent);
            EXPECT_EQ(o.status, 128 + signal);
            const std::vector<Text> runs = Names(folder.path());
            ASSERT_EQ(runs.size(), 1u);
            EXPECT_TRUE(Names(folder.path() / runs[0]).empty());
            if (!browser) continue;
            EXPECT_TRUE(browser->Gone());
            ASSERT_FALSE(browser->Profile().empty());
            EXPECT_FALSE(fs::exists(browser->Profile()));
        }
    }
}

// `kestrix-get … | head`: the reader goes away while downloads are under
// way; the next entry ends the program as SIGPIPE, cleaned up like the rest.
TEST_F(CliRun, AReaderGoneFromThePipeEndsTheRunCleanly) {
    fetchtest::ScriptedServer silent{fetchtest::NeverAnswer};
    Text page;
    for (int i = 0; i < 6; ++i) page += "<img src=\"" + silent.Url("/stalled-" + std::to_string(i) + ".jpg") + "\">";
    site.Serve("/stalling", page + Text(600, ' '));
    TempFolder folder;
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    bool closed = false;
    const Outcome o = RunProgram(
        {"--no-probe", "--no-render", "--timeout", "2", "-d", folder.path().string(), site.Url("/stalling")},
        [&](pid_t) {
            if (ends[1] >= 0) ::close(std::exchange(ends[1], -1));  // the child has its own by now
            if (closed) return;
            for (const auto& run : fs::directory_iterator(folder.path()))
                if (fs::exists(run.path() / "2.jpg.part")) closed = ::close(ends[0]) == 0;
        },
        {.shell = "", .out = ends[1]});
    if (!closed) ::close(ends[0]);
    EXPECT_TRUE(closed);
    EXPECT_EQ(o.status, 128 + SIGPIPE);
    const std::vector<Text> runs = Names(folder.path());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(Names(folder.path() / runs[0]).empty());
}

// Killed outright, the program cannot clean up; its browser still dies
// with it.
TEST_F(CliRun, TheBrowserDiesWithAKilledProgram) {
    fetchtest::ScriptedServer silent{fetchtest::NeverAnswer};
    site.Serve("/stalling", "<img src=\"" + silent.Url("/stalled-picture.jpg") + "\">" + Text(600, ' '));
    StandInBrowser browser;
    TempFolder folder;
    bool sent = false;
    const Outcome o = RunProgram({"--no-probe", "-d", folder.path().string(), site.Url("/stalling")}, [&](pid_t pid) {
        if (!sent && browser.Started()) sent = ::kill(pid, SIGKILL) == 0;
    });
    EXPECT_TRUE(sent);
    EXPECT_EQ(o.status, -1);
    EXPECT_TRUE(browser.Gone());
    std::error_code ignored;
    fs::remove_all(browser.Profile(), ignored);
}

// Past the file size limit (ulimit -f) the picture is not saved, and the
// program goes on to the end instead of being killed.
TEST_F(CliRun, AFileSizeLimitFailsTheSaveNotTheProgram) {
    const Outcome o = RunProgram({"--no-probe", "--no-render", "-d", runs.path().string(), site.Url("/page")},
                                 nullptr, {.shell = "ulimit -f 200;"});  // 200 blocks of 512 bytes
    EXPECT_EQ(o.status, 1);
    const Lines out = SplitLines(o.out);
    ASSERT_GE(out.size(), 6u);
    EXPECT_EQ(out[4], "*下载：" + site.Url("/pic/a.jpg")) << o.out;
    EXPECT_EQ(out[5].rfind("*保存失败：", 0), 0u) << o.out;
    EXPECT_EQ(out.back(), "*分析线程退出");
    EXPECT_NE(o.err.find(", 2 not saved"), Text::npos) << o.err;  // both big pictures
}

// A proxy that needs a password never reaches a browser's command line,
// which every user can read: the page is not rendered, and the user told.
TEST_F(CliRun, AProxyPasswordNeverReachesTheBrowser) {
    StandInBrowser browser;
    fetchtest::LoopbackProxy proxy;
    const Text withPassword = "http://user:secret@" + proxy.Address();
    const Outcome o = RunProgram({"-q", "--no-probe", "--proxy", withPassword, "-d", runs.path().string(),
                                  site.Url("/page")});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(site.Requests("/page"), 1);
    EXPECT_FALSE(browser.Started());
    EXPECT_FALSE(browser.SawCredentials());
    EXPECT_NE(o.err.find("pages are not rendered"), Text::npos) << o.err;
}

// Every fetch of the run goes through the proxy the command line names.
TEST_F(CliRun, ProxyOptionCarriesEveryFetch) {
    fetchtest::LoopbackProxy proxy;
    const Outcome o = RunProgram({"-q", "--proxy", proxy.Address(), "--probe", site.Url("/probe"), "-d",
                                  runs.path().string(), site.Url("/page")});
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.err.find("completed, 6 links, 4 downloaded, 1 kept"), Text::npos) << o.err;
    std::vector<Text> targets;
    for (const auto& seen : proxy.Seen()) targets.push_back(seen.target);
    for (const char* path : {"/probe", "/page", "/pic/a.jpg", "/pic/b.jpg", "/pic/small.jpg", "/missing.jpg"})
        EXPECT_EQ(std::count(targets.begin(), targets.end(), site.Url(path)), 1) << path;
}

// A refused link leaves an empty file, which the size test removes; the
// summary still counts it as failed, not as small.
TEST_F(CliRun, FailedFetchesCountAsFailedWhateverTestRemovedTheFile) {
    fetchtest::RefusedPort refused;
    site.Serve("/refused", "<img src=\"" + refused.Url("/a-picture-that-never-comes.jpg") + "\">" +
                               "<img src=\"" + refused.Url("/another-that-never-comes.jpg") + "\">" +
                               Text(600, ' '));
    const Outcome o = RunProgram({"-q", "--no-probe", "-d", runs.path().string(), site.Url("/refused")});
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.err.find("2 deleted (0 not a picture, 0 under 200 KB, 0 same content, 2 failed)"),
              Text::npos)
        << o.err;
}

// One line on standard error, known whole or by its two ends (a refused
// connection's line tells how many milliseconds it took).
struct ErrLine {
    Text start;
    Text end = Text();
};

struct FailingRun {
    const char* name;
    std::vector<std::string> args;
    int status;
    Lines out;  // the entries, the same as they always were
    std::vector<ErrLine> failures;
    Text summaryEnd;
};

// Every failed fetch prints its address and why, in curl's words, on
// standard error (unless -q), and the summary counts failures by kind; the
// entries on standard output are unchanged.
TEST_F(CliRun, EachFailedFetchSaysWhy) {
    const fetchtest::RefusedPort refused;
    fetchtest::ScriptedServer silent{fetchtest::NeverAnswer};
    fetchtest::RecordingServer secure(fetchtest::TestTlsFiles());
    secure.Serve("/page", "<html>" + Text(600, ' ') + "</html>");
    const Text port = refused.Url("").substr(Text("http://127.0.0.1:").size());
    const Text connectStart = "Failed to connect to 127.0.0.1 port " + port + " after ";
    const Text connectEnd = " ms: Couldn't connect to server";
    // A link disguised by a direction override shows it escaped, in its
    // entry and in its failure line alike.
    const Text disguised = refused.Url("/a\\u202Egpj.exe.jpg");
    site.Serve("/failing", "<img src=\"" + refused.Url("/gone.jpg") + "\"><img src=\"" +
                               refused.Url("/a\xE2\x80\xAEgpj.exe.jpg") + "\">" + Text(600, ' '));

    Lines pageFailed = runcheck::Printed(runcheck::RunStart(false));
    for (const Text& l : PrintedLines(RunEventKind::PageFetchFailed)) pageFailed.push_back(l);
    Lines probeFailed = {"*分析线程启动", "*检查网络连接……"};
    for (const Text& l : PrintedLines(RunEventKind::ProbeFailed)) probeFailed.push_back(l);
    probeFailed.push_back("*分析线程退出");
    const Lines downloads = runcheck::Printed(runcheck::CompleteRun(
        false, {"下载：" + refused.Url("/gone.jpg"), "已删除此文件（原因：此文件小于200KB）", "下载：" + disguised,
                "已删除此文件（原因：此文件小于200KB）"}));

    const FailingRun cases[] = {
        {"refused port", {"--no-probe", refused.Url("/page")}, 1, pageFailed,
         {{"kestrix-get: " + refused.Url("/page") + ": " + connectStart, connectEnd}},
         ", 1 fetch failed (1 Couldn't connect to server)"},
        {"no answer", {"--no-probe", "--timeout", "1", silent.Url("/page")}, 1, pageFailed,
         {{"kestrix-get: " + silent.Url("/page") + ": Timeout was reached"}},
         ", 1 fetch failed (1 Timeout was reached)"},
        {"untrusted certificate", {"--no-probe", secure.Url("/page")}, 1, pageFailed,
         {{"kestrix-get: " + secure.Url("/page") + ": SSL certificate problem: "}},
         ", 1 fetch failed (1 SSL peer certificate or SSH remote key was not OK)"},
        {"unknown host", {"--no-probe", "http://nohost.invalid/page"}, 1, pageFailed,
         {{"kestrix-get: http://nohost.invalid/page: Could not resolve host: nohost.invalid"}},
         ", 1 fetch failed (1 Couldn't resolve host name)"},
        {"probe", {"--probe", refused.Url("/probe"), site.Url("/page")}, 1, probeFailed,
         {{"kestrix-get: " + refused.Url("/probe") + ": " + connectStart, connectEnd}},
         ", 1 fetch failed (1 Couldn't connect to server)"},
        {"downloads", {"--no-probe", site.Url("/failing")}, 0, downloads,
         {{"kestrix-get: " + refused.Url("/gone.jpg") + ": " + connectStart, connectEnd},
          {"kestrix-get: " + disguised + ": " + connectStart, connectEnd}},
         ", 2 fetches failed (2 Couldn't connect to server)"},
    };
    // No certificate but the system's is trusted.
    const Launch systemTrust{.variables = {"CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR"}};
    for (const FailingRun& c : cases) {
        for (const bool quiet : {false, true}) {
            SCOPED_TRACE(Text(c.name) + (quiet ? " -q" : ""));
            std::vector<std::string> args = {"-d", runs.path().string()};
            if (quiet) args.push_back("-q");
            args.insert(args.end(), c.args.begin(), c.args.end());
            const Outcome o = RunProgram(args, nullptr, systemTrust);
            EXPECT_EQ(o.status, c.status);
            EXPECT_EQ(SplitLines(o.out), quiet ? Lines() : c.out);
            const Lines err = SplitLines(o.err);
            ASSERT_EQ(err.size(), (quiet ? 0 : c.failures.size()) + 1) << o.err;
            for (size_t i = 0; !quiet && i < c.failures.size(); ++i) {
                EXPECT_TRUE(err[i].starts_with(c.failures[i].start)) << err[i];
                EXPECT_TRUE(err[i].ends_with(c.failures[i].end)) << err[i];
            }
            EXPECT_TRUE(err.back().ends_with(c.summaryEnd)) << err.back();
        }
    }
}

// The certificates to trust come from the environment as curl reads them:
// CURL_CA_BUNDLE alone when set, else SSL_CERT_FILE and SSL_CERT_DIR, else
// the system's bundle (which does not know the test authority).
TEST(CliTrust, CertificateVariablesAsCurlReadsThem) {
    const fetchtest::TlsFiles& tls = fetchtest::TestTlsFiles();
    fetchtest::RecordingServer server(tls);
    server.Serve("/page", "<html>" + Text(600, ' ') + "</html>");
    // A folder as c_rehash makes it: the authority under its subject hash.
    TempFolder hashed;
    {
        std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(tls.caFile.c_str(), "r"), &std::fclose);
        ASSERT_TRUE(in);
        std::unique_ptr<X509, void (*)(X509*)> ca(PEM_read_X509(in.get(), nullptr, nullptr, nullptr),
                                                  &X509_free);
        ASSERT_TRUE(ca);
        char name[16];
        std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(ca.get()));
        fs::copy_file(tls.caFile, hashed.path() / name);
    }
    const std::string missing = (hashed.path() / "missing.pem").string();
    const std::string dir = hashed.path().string();
    const struct {
        const char* name;
        std::vector<std::string> set;
        bool trusted;
    } cases[] = {
        {"none", {}, false},
        {"CURL_CA_BUNDLE", {"CURL_CA_BUNDLE=" + tls.caFile}, true},
        {"SSL_CERT_FILE", {"SSL_CERT_FILE=" + tls.caFile}, true},
        {"SSL_CERT_DIR", {"SSL_CERT_DIR=" + dir}, true},
        {"CURL_CA_BUNDLE wins", {"CURL_CA_BUNDLE=" + missing, "SSL_CERT_FILE=" + tls.caFile}, false},
        {"CURL_CA_BUNDLE empty is unset", {"CURL_CA_BUNDLE=", "SSL_CERT_FILE=" + tls.caFile}, true},
        {"SSL_CERT_FILE missing", {"SSL_CERT_FILE=" + missing}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder runs;
        std::vector<std::string> variables = {"CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR"};
        variables.insert(variables.end(), c.set.begin(), c.set.end());
        const Outcome o = RunProgram({"-q", "--no-probe", "--timeout", "10", "-d", runs.path().string(),
                                      server.Url("/page")},
                                     nullptr, {.variables = variables});
        EXPECT_EQ(o.status, c.trusted ? 0 : 1) << o.err;
        EXPECT_NE(o.err.find(c.trusted ? "completed, 0 links" : "ended early"), Text::npos) << o.err;
    }
}

TEST(CliProgram, BadUsageHelpAndVersion) {
    const struct {
        std::vector<std::string> args;
        int status;
        Text out;
        Text err;
    } cases[] = {
        {{}, 2, "", "kestrix-get: no address given\nTry 'kestrix-get --help'.\n"},
        {{"--bogus", "http://127.0.0.1:1/"}, 2, "",
         "kestrix-get: unknown option '--bogus'\nTry 'kestrix-get --help'.\n"},
        {{"--timeout", "x", "http://127.0.0.1:1/"}, 2, "",
         "kestrix-get: option --timeout needs a number of seconds above 0, not 'x'\n"
         "Try 'kestrix-get --help'.\n"},
        {{"-d", "/nonexistent/kestrix", "http://127.0.0.1:1/"}, 2, "",
         "kestrix-get: -d: no such folder: /nonexistent/kestrix\n"},
        {{"--version"}, 0, "kestrix-get " KESTRIX_VERSION "\n", ""},
        {{"--help"}, 0, UsageText(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const Outcome o = RunProgram(c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
    }
}

// The progress line needs a terminal, so this drives one run in-process
// with the progress display forced on.
TEST_F(CliRun, ProgressCountsCandidatesAndIsClearedBeforeTheSummary) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    CliOptions options;
    options.probeOn = false;
    options.runsFolder = runs.path();
    const RunTally t = SingleRun(options, site.Url("/page"), {out, err, true});
    EXPECT_TRUE(t.completed);
    std::rewind(err);
    Text written;
    for (int c; (c = std::fgetc(err)) != EOF;) written += static_cast<char>(c);
    std::fclose(out);
    std::fclose(err);
    for (int n = 1; n <= 6; ++n)
        EXPECT_NE(written.find("\r\033[Kcandidate " + std::to_string(n) + " of 6"), Text::npos) << n;
    EXPECT_EQ(written.find("candidate 7"), Text::npos);
    const size_t summary = written.find("kestrix-get: ");
    ASSERT_NE(summary, Text::npos);
    EXPECT_EQ(written.substr(summary - 4, 4), "\r\033[K");
}

}  // namespace
