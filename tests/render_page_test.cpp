// The browser process: how it is started, what it gives, and that nothing
// of it outlives the page, whether it answers, fails or hangs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harvest/picture_pass.h"
#include "loopback_site.h"
#include "render/rendered_page.h"
#include "stand_in_program.h"
#include "temp_folder.h"

namespace fs = std::filesystem;

namespace {

std::vector<Text> Lines(const Text& text) {
    std::vector<Text> lines;
    std::istringstream in(text);
    for (Text line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

Text ReadFile(const fs::path& path) {
    std::ifstream in(path);
    return Text(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gone, or a zombie that only waits for its parent, within a few seconds:
// a killed process takes a moment to die, and another process reaps it.
bool ProcessGone(const Text& pid) {
    for (int tries = 0; tries < 500; ++tries) {
        const Text stat = ReadFile("/proc/" + pid + "/stat");
        if (stat.empty()) return true;
        const size_t close = stat.rfind(')');
        if (close != Text::npos && stat.size() > close + 2 && stat[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class RenderedPageTest : public ::testing::Test {
protected:
    // A stand-in browser: a shell script with `body`.
    Text StandIn(const Text& name, const Text& body) { return StandInProgram(folder.path(), name, body); }
    Text PidFile() const { return (folder.path() / "pid").string(); }

    TempFolder folder{"kestrix-render-test"};
};

TEST_F(RenderedPageTest, StartsTheBrowserHeadlessInAProfileOfItsOwn) {
    const Text program = StandIn("args",
                                 "for a in \"$@\"; do\n"
                                 "  printf '%s\\n' \"$a\"\n"
                                 "  case \"$a\" in --user-data-dir=*) [ -d \"${a#*=}\" ] && echo FOLDER;; esac\n"
                                 "done\n"
                                 "echo \"HOME=$HOME\"\n");
    const Text url = "http://127.0.0.1:1/page?a=1&b=2";
    RenderedPage page = RenderedPage::Start(url, {.program = program, .settleMilliseconds = 1234});
    ASSERT_TRUE(page.Started());
    const std::vector<Text> lines = Lines(page.Take());
    auto has = [&lines](const Text& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    for (const char* flag : {"--headless", "--dump-dom", "--blink-settings=imagesEnabled=false",
                             "--virtual-time-budget=1234", "--window-size=1280,8000", "--disable-gpu", "--disable-quic", "--no-first-run",
                             "--disable-background-networking", "--disable-component-update", "--disable-sync"})
        EXPECT_TRUE(has(flag)) << flag;
    EXPECT_EQ(has("--no-sandbox"), ::geteuid() == 0);
    // The address comes last, after the end of the flags.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "--");
    EXPECT_EQ(lines[lines.size() - 2], url);
    // The profile is a folder of its own, the browser's home, and gone once
    // the page is taken.
    const auto profileFlag = std::find_if(lines.begin(), lines.end(),
                                          [](const Text& l) { return l.rfind("--user-data-dir=", 0) == 0; });
    ASSERT_NE(profileFlag, lines.end());
    ASSERT_NE(profileFlag + 1, lines.end());
    EXPECT_EQ(*(profileFlag + 1), "FOLDER");
    const Text profile = profileFlag->substr(profileFlag->find('=') + 1);
    EXPECT_EQ(lines.back(), "HOME=" + profile);
    EXPECT_FALSE(fs::exists(profile));
    EXPECT_EQ(page.Take(), "");  // taken once
}

// The proxy the run was told to use, in the form Chromium knows; one that
// needs a password is never put on the browser's command line, which every
// user can read: then no browser starts.
TEST_F(RenderedPageTest, TheBrowserGoesThroughTheGivenProxy) {
    const Text program = StandIn("args", "printf '%s\\n' \"$@\"\n");
    const struct {
        Text proxy;
        Text flag;  // empty: no proxy flag at all
    } cases[] = {
        {"", ""},
        {"http://127.0.0.1:3128", "--proxy-server=http://127.0.0.1:3128"},
        {"socks5h://127.0.0.1:1080", "--proxy-server=socks5://127.0.0.1:1080"},
        {"socks4a://127.0.0.1:1080", "--proxy-server=socks4://127.0.0.1:1080"},
        {"socks5://127.0.0.1:1080", "--proxy-server=socks5://127.0.0.1:1080"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proxy);
        EXPECT_FALSE(ProxyHasCredentials(c.proxy));
        std::vector<Text> flags;
        RenderedPage page = RenderedPage::Start("http://127.0.0.1:1/", {.program = program, .proxy = c.proxy});
        for (const Text& line : Lines(page.Take()))
            if (line.rfind("--proxy", 0) == 0) flags.push_back(line);
        EXPECT_EQ(flags, c.flag.empty() ? std::vector<Text>{} : std::vector<Text>{c.flag});
    }
    for (const Text& proxy : {Text("http://user:secret@127.0.0.1:3128"), Text("socks5h://user@127.0.0.1:1080"),
                              Text("user:secret@127.0.0.1:3128"), Text("http://u:pa;ss@127.0.0.1:3128/")}) {
        SCOPED_TRACE(proxy);
        EXPECT_TRUE(ProxyHasCredentials(proxy));
        RenderedPage page = RenderedPage::Start("http://127.0.0.1:1/", {.program = program, .proxy = proxy});
        EXPECT_FALSE(page.Started());
        EXPECT_EQ(page.Take(), "");
    }
}

// The browser gets none of this program's descriptors (its connections
// among them), only the pipe it prints on and /dev/null.
TEST_F(RenderedPageTest, TheBrowserInheritsNoDescriptor) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    const int file = ::open(PidFile().c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(socket, 0);
    ASSERT_GE(file, 0);
    const Text program = StandIn("fds", "for f in /proc/$$/fd/*; do printf '%s ' \"${f##*/}\"; readlink \"$f\"; done\nexit 0\n");
    std::map<int, Text> open;
    for (const Text& line : Lines(RenderedPage::Start("http://127.0.0.1:1/", {.program = program}).Take()))
        open[std::stoi(line)] = line.substr(line.find(' ') + 1);
    ::close(socket);
    ::close(file);
    EXPECT_EQ(open[0], "/dev/null");
    EXPECT_EQ(open[1].rfind("pipe:", 0), 0u) << open[1];
    EXPECT_EQ(open[2], "/dev/null");
    // The shell keeps its script open on one more of its own; the folder
    // being listed is closed by the time it is read (empty).
    for (const auto& [fd, what] : open)
        if (fd > 2 && !what.empty()) {
            EXPECT_NE(what.find("/fds"), Text::npos) << fd << " " << what;
        }
}

// A browser whose processes together take more memory than the cap is
// killed, as a failure; under the cap it answers.
TEST_F(RenderedPageTest, ABrowserPastItsMemoryCapIsKilled) {
    // dd holds a buffer of its block size, filled from /dev/zero.
    const Text program = StandIn("greedy",
                                 "dd if=/dev/zero of=/dev/null bs=64M count=400 2>/dev/null &\n"
                                 "echo $! > '" + PidFile() + "'\nwait\necho '<html>done</html>'\n");
    {
        RenderedPage page =
            RenderedPage::Start("http://127.0.0.1:1/", {.program = program, .maxMemoryBytes = size_t{32} << 20});
        EXPECT_EQ(page.Take(), "");
        EXPECT_TRUE(ProcessGone(Lines(ReadFile(PidFile())).at(0)));
    }
    const Text modest = StandIn("modest", "dd if=/dev/zero of=/dev/null bs=1M count=20 2>/dev/null\n"
                                          "echo '<html>done</html>'\n");
    EXPECT_EQ(RenderedPage::Start("http://127.0.0.1:1/", {.program = modest, .maxMemoryBytes = size_t{256} << 20})
                  .Take(),
              "<html>done</html>\n");
}

// This program's own memory is not the browser's: a big program whose
// browser is small is never over the cap, though the browser's guard is a
// copy of the program (and so is the browser between its fork and exec).
TEST_F(RenderedPageTest, TheProgramsOwnMemoryDoesNotCountAsTheBrowsers) {
    std::vector<char> big(size_t{256} << 20, 1);
    const Text program = StandIn("small", "echo '<html>done</html>'\n");
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(RenderedPage::Start("http://127.0.0.1:1/", {.program = program, .maxMemoryBytes = size_t{128} << 20})
                      .Take(),
                  "<html>done</html>\n");
    }
    EXPECT_EQ(big[big.size() / 2], 1);
}

// Whatever ends this program, SIGKILL included, its browser dies with it:
// here a wrapper script that starts the real browser as its child, as
// Debian's chromium-headless-shell is.
TEST_F(RenderedPageTest, TheBrowserDiesWithItsProgram) {
    const Text program = StandIn("wrapper", "sleep 600 &\necho $! > '" + PidFile() + "'\nwait\n");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RenderedPage page = RenderedPage::Start("http://127.0.0.1:1/", {.program = program, .timeLimitSeconds = 60});
        for (int i = 0; i < 500 && ReadFile(PidFile()).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::raise(SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::vector<Text> pid = Lines(ReadFile(PidFile()));
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(ProcessGone(pid[0])) << pid[0];
    ::kill(std::stoi(pid[0]), SIGKILL);
}

struct FailCase {
    const char* what;
    Text script;
    size_t maxDomBytes;
};

TEST_F(RenderedPageTest, AFailingBrowserGivesNothing) {
    const FailCase cases[] = {
        {"it ends with an error after printing", "echo '<html>half</html>'\nexit 3\n", 1024},
        {"it is killed by a signal", "echo '<html>half</html>'\nkill -9 $$\n", 1024},
        {"it prints more than the bound", "echo '<html>0123456789</html>'\n", 16},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.what);
        RenderedPage page = RenderedPage::Start(
            "http://127.0.0.1:1/", {.program = StandIn("fails", c.script), .maxDomBytes = c.maxDomBytes});
        EXPECT_TRUE(page.Started());
        EXPECT_EQ(page.Take(), "");
    }
    RenderedPage fine = RenderedPage::Start(
        "http://127.0.0.1:1/", {.program = StandIn("fine", "echo '<html>0123456789</html>'\n"), .maxDomBytes = 24});
    EXPECT_EQ(fine.Take(), "<html>0123456789</html>\n");
}

TEST_F(RenderedPageTest, AMissingBrowserStartsNothing) {
    const Text notExecutable = (folder.path() / "plain-file").string();
    std::ofstream(notExecutable) << "#!/bin/sh\necho hi\n";
    for (const Text& program : {Text("/nonexistent/chromium"), Text("kestrix-no-such-browser"), notExecutable}) {
        SCOPED_TRACE(program);
        RenderedPage page = RenderedPage::Start("http://127.0.0.1:1/", {.program = program});
        EXPECT_FALSE(page.Started());
        EXPECT_EQ(page.Take(), "");
    }
}

TEST_F(RenderedPageTest, TheEnvironmentNamesTheBrowserWhenTheOptionsDoNot) {
    const Text program = StandIn("chosen", "echo chosen\n");
    {
        const ScopedVariable chosen("KESTRIX_RENDERER", program);
        EXPECT_EQ(RenderedPage::FindRenderer(), program);
        EXPECT_EQ(RenderedPage::Start("http://127.0.0.1:1/").Take(), "chosen\n");
    }
    const ScopedVariable missing("KESTRIX_RENDERER", "/nonexistent/browser");
    EXPECT_EQ(RenderedPage::FindRenderer(), "");
    EXPECT_EQ(RenderedPage::FindRenderer({.program = program}), program);
}

// A browser that never answers is killed at its limit with every process
// it started; so is one dropped before its answer was taken.
TEST_F(RenderedPageTest, AHangingBrowserIsKilledWithItsHelpers) {
    const Text program = StandIn("hangs", "sleep 600 &\necho $! > '" + PidFile() + "'\nwait\n");
    {
        const auto start = std::chrono::steady_clock::now();
        RenderedPage page = RenderedPage::Start("http://127.0.0.1:1/", {.program = program, .timeLimitSeconds = 3});
        EXPECT_EQ(page.Take(), "");
        // Far above the limit: only a wait with no limit at all fails this.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        const Text helper = Lines(ReadFile(PidFile())).at(0);
        EXPECT_TRUE(ProcessGone(helper)) << helper;
    }
    fs::remove(PidFile());
    {
        RenderedPage page = RenderedPage::Start("http://127.0.0.1:1/", {.program = program});
        for (int i = 0; i < 500 && ReadFile(PidFile()).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const Text helper = Lines(ReadFile(PidFile())).at(0);
    EXPECT_TRUE(ProcessGone(helper)) << helper;
}

// A program that ends at once on an interrupt ends every browser first,
// with its helpers, removes its profile, and starts no browser after. Run
// in a child process of its own, as no browser starts there afterwards.
TEST_F(RenderedPageTest, EndingAllRenderingsLeavesNothing) {
    const Text args = (folder.path() / "args").string();
    const Text program =
        StandIn("hangs", "printf '%s\\n' \"$@\" > '" + args + "'\nsleep 600 &\necho $! > '" + PidFile() + "'\nwait\n");
    const auto endAll = [&]() -> int {
        RenderedPage page = RenderedPage::Start("http://127.0.0.1:1/", {.program = program, .timeLimitSeconds = 60});
        for (int i = 0; i < 500 && ReadFile(PidFile()).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::vector<Text> pid = Lines(ReadFile(PidFile()));
        if (pid.empty()) return 2;
        Text profile;
        for (const Text& line : Lines(ReadFile(args)))
            if (line.rfind("--user-data-dir=", 0) == 0) profile = line.substr(line.find('=') + 1);
        if (!fs::is_directory(profile)) return 3;
        EndAllRenderings();
        if (!ProcessGone(pid[0])) return 4;
        if (fs::exists(profile)) return 5;
        if (page.Take() != "") return 6;  // at once, not at the limit
        if (RenderedPage::Start("http://127.0.0.1:1/", {.program = program}).Started()) return 7;
        return 0;
    };
    EXPECT_EXIT(std::_Exit(endAll()), ::testing::ExitedWithCode(0), "");
}

// The browser's first process has ended well, but a helper it left behind
// still holds the output open: the answer is taken all the same, at once,
// and the helper goes.
TEST_F(RenderedPageTest, AHelperHoldingTheOutputDoesNotDelayTheAnswer) {
    const Text program = StandIn("leaves-helper", "echo '<html>done</html>'\nsleep 600 &\necho $! > '" +
                                                      PidFile() + "'\nexit 0\n");
    const auto start = std::chrono::steady_clock::now();
    RenderedPage page = RenderedPage::Start("http://127.0.0.1:1/", {.program = program, .timeLimitSeconds = 60});
    EXPECT_EQ(page.Take(), "<html>done</html>\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(ProcessGone(Lines(ReadFile(PidFile())).at(0)));
}

// The real browser, when installed: it runs the page's script, which
// fetches a list and inserts pictures, and fetches no picture itself.
TEST(RealRenderer, RendersWhatTheScriptBuilds) {
    if (RenderedPage::FindRenderer().empty()) GTEST_SKIP() << "no headless Chromium on PATH";
    fetchtest::LoopbackSite site;
    const Text picture = site.Url("/pics/a.jpg?w=1&h=2");
    site.Serve("/list.json", "[\"" + picture + "\"]");
    site.Serve("/page",
               "<html><body><script>\n"
               "fetch('/list.json').then(r => r.json()).then(list => {\n"
               "  for (const u of list) {\n"
               "    const img = document.createElement('img');\n"
               "    img.src = u; img.srcset = u + ' 1x, ' + u + '&big=1 2x';\n"
               "    document.body.appendChild(img);\n"
               "  }\n"
               "});\n"
               "</script></body></html>\n",
               "text/html");
    // The profile goes under TMPDIR, and nothing of it stays there.
    TempFolder temporary{"kestrix-render-tmp"};
    const ScopedVariable tmpdir("TMPDIR", temporary.path().string());
    RenderedPage page = RenderedPage::Start(site.Url("/page"));
    ASSERT_TRUE(page.Started());
    const Text dom = page.Take();
    EXPECT_TRUE(fs::is_empty(temporary.path()));
    // Its one picture, at the larger of the two sizes.
    EXPECT_EQ(PicturePassLinks({.source = Text(), .rendered = dom, .pageAddress = site.Url("/page"),
                                .downloaded = {}, .filtered = nullptr}),
              (std::vector<Text>{picture + "&big=1"}))
        << dom;
    EXPECT_EQ(site.Requests("/list.json"), 1);
    EXPECT_EQ(site.Requests("/pics/a.jpg"), 0);
}

// A gallery that loads its pictures only once they come into sight, and
// asks for its list after a while: the window is tall enough for pictures
// far down the page, and the page is printed once it has settled.
TEST(RealRenderer, PicturesThatWaitToBeSeenAndLateListsAreIn) {
    if (RenderedPage::FindRenderer().empty()) GTEST_SKIP() << "no headless Chromium on PATH";
    fetchtest::LoopbackSite site;
    const Text far = site.Url("/pics/far.jpg");
    const Text late = site.Url("/pics/late.jpg");
    site.Serve("/late.json", "[\"" + late + "\"]");
    site.Serve("/gallery",
               "<html><body><div style=\"height:5000px\">top</div>\n"
               "<img class=\"lazy\" data-src=\"" + far + "\" width=\"400\" height=\"300\">\n"
               "<script>\n"
               "const io = new IntersectionObserver(entries => {\n"
               "  for (const e of entries)\n"
               "    if (e.isIntersecting) { e.target.src = e.target.dataset.src; io.unobserve(e.target); }\n"
               "});\n"
               "document.querySelectorAll('img.lazy').forEach(i => io.observe(i));\n"
               "setTimeout(() => fetch('/late.json').then(r => r.json()).then(list => {\n"
               "  for (const u of list) { const i = document.createElement('img'); i.src = u; document.body.append(i); }\n"
               "}), 3000);\n"
               "</script></body></html>\n",
               "text/html");
    const Text dom = RenderedPage::Start(site.Url("/gallery")).Take();
    EXPECT_NE(dom.find("src=\"" + far + "\""), Text::npos) << dom;
    EXPECT_NE(dom.find("src=\"" + late + "\""), Text::npos) << dom;
    EXPECT_EQ(site.Requests("/pics/far.jpg"), 0);
}

}  // namespace
