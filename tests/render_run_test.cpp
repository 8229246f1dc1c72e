// Whole runs on pages built by their scripts and pages with escaped links,
// with the real browser, with none and with one that hangs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/single_run.h"
#include "fetch/fetch_url.h"
#include "harvest/analysis_thread.h"
#include "harvest/entry_text.h"
#include "loopback_site.h"
#include "render/rendered_page.h"
#include "run_checks.h"
#include "stand_in_program.h"
#include "temp_folder.h"
#include "test_pictures.h"
#include "test_run_environment.h"

namespace fs = std::filesystem;

namespace {

using runcheck::ExpectLog;
using runcheck::Files;
using runcheck::FilesIn;
using runcheck::Joined;
using runcheck::Kept;
using runcheck::Log;
using runcheck::Picture;

const Text kForbidden = "<html><body><h1>403 Forbidden</h1><p>See http://127.0.0.1/help</p></body></html>";

// These runs check no network.
Log CompleteRun(const Log& candidateEntries) { return runcheck::CompleteRun(false, candidateEntries); }

class RenderRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        site.ServeExactly("/pics/amp.jpg?a=1&b=2", ampPicture, "image/jpeg");
        site.ServeExactly("/pics/json.jpg?a=1&b=2", jsonPicture, "image/jpeg");
        site.ServeExactly("/pics/one.jpg?w=1&h=2", onePicture, "image/jpeg");
        site.ServeExactly("/pics/one-big.jpg?w=2&h=4", bigPicture, "image/jpeg");
        site.ServeExactly("/page", ToBytes(ScriptBuiltPage()), "text/html; charset=utf-8");
        site.ServeExactly("/photos.json",
                   ToBytes("[{\"small\":\"" + site.Url("/pics/one.jpg?w=1&h=2") + "\",\"large\":\"" +
                           site.Url("/pics/one-big.jpg?w=2&h=4") + "\"}]"),
                   "application/json");
        site.ServeExactly("/static", ToBytes(StaticPage()), "text/html; charset=utf-8");
    }

    // Its source names two pictures, escaped: one in an attribute with
    // &amp;, one in script JSON with \u002F and \u0026. Its script fetches a
    // list and inserts the rest as <img> with src and srcset.
    Text ScriptBuiltPage() const {
        const Text json = ReplaceAll(ReplaceAll(site.Url("/pics/json.jpg?a=1&b=2"), "/", "\\u002F"), "&", "\\u0026");
        return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>热门照片</title></head><body>\n"
               "<a href=\"" + ReplaceAll(site.Url("/pics/amp.jpg?a=1&b=2"), "&", "&amp;") + "\">封面</a>\n"
               "<script>var data = {\"cover\":\"" + json + "\"};</script>\n"
               "<div id=\"photos\"></div>\n"
               "<script>\n"
               "fetch('/photos.json').then(r => r.json()).then(list => {\n"
               "  for (const p of list) {\n"
               "    const img = document.createElement('img');\n"
               "    img.src = p.small;\n"
               "    img.srcset = p.small + ' 1x, ' + p.large + ' 2x';\n"
               "    document.getElementById('photos').appendChild(img);\n"
               "  }\n"
               "});\n"
               "</script>\n" +
               Text(300, ' ') + "\n</body></html>\n";
    }

    // Not built by script: its scripts change the page but add no address
    // the source lacks, and it writes its links in single quotes and with
    // &amp;, which its DOM writes differently.
    Text StaticPage() const {
        return "<!DOCTYPE html><html><head><title>静态</title></head><body>\n"
               "<img src='" + ReplaceAll(site.Url("/pics/amp.jpg?a=1&b=2"), "&", "&amp;") + "'>\n"
               "<p id=\"note\">说明</p>\n"
               "<script>\n"
               "document.title = 'changed';\n"
               "document.getElementById('note').textContent = 'a note & more';\n"
               "const again = document.createElement('img');\n"
               "again.src = '" + site.Url("/pics/one.jpg?w=1&h=2") + "';\n"
               "document.body.appendChild(again);\n"
               "</script>\n" +
               Text(400, ' ') + "\n</body></html>\n";
    }

    Log Run(std::function<std::function<Text()>(const Text&)> startRender) {
        runs.Empty();
        Log log;
        RunEnvironment env = runcheck::TestRunEnvironment({.address = address, .runs = runs.path()}, log, options);
        env.startRender = std::move(startRender);
        AnalysisThread(env);
        return log;
    }

    Files BatchFolderFiles() const { return FilesIn(runs.path() / "2021.3.3.14：5：3"); }

    // The entries of the source's two pictures, fetched by their real addresses.
    Log SourceEntries() const {
        return Joined({Kept(site.Url("/pics/amp.jpg?a=1&b=2"), ampPicture),
                       Kept(site.Url("/pics/json.jpg?a=1&b=2"), jsonPicture)});
    }

    const Bytes ampPicture = Picture(210000, 1);
    const Bytes jsonPicture = Picture(220000, 2);
    const Bytes onePicture = Picture(230000, 3);
    const Bytes bigPicture = Picture(400000, 4);
    // Every address answers only to its exact target, as a picture host's
    // signed addresses do; any other gets a 403 page.
    fetchtest::LoopbackSite site{kForbidden, 403};
    Text address = site.Url("/page");
    TempFolder runs{"kestrix-render-run"};
    runcheck::RunOptions options;
};

std::function<Text()> RealRenderer(const Text& url) { return StartRendering(url); }

bool RendererInstalled() { return !RenderedPage::FindRenderer().empty(); }

// The script's picture comes in two sizes (src and a srcset's 2x): only the
// larger is fetched, numbered on after the source's two.
TEST_F(RenderRunTest, EveryPictureOfAScriptBuiltPageIsKeptAtItsLargestSize) {
    if (!RendererInstalled()) GTEST_SKIP() << "no headless Chromium on PATH";
    const Log log = Run(RealRenderer);
    ExpectLog(log, CompleteRun(Joined({SourceEntries(), {"开始解析网页中的图片"},
                                       Kept(site.Url("/pics/one-big.jpg?w=2&h=4"), bigPicture)})));
    EXPECT_EQ(BatchFolderFiles(), (Files{{"1（大小：205KB）.jpg", ampPicture},
                                 {"2（大小：214KB）.jpg", jsonPicture},
                                 {"3（大小：390KB）.jpg", bigPicture}}));
    for (const Text& target : site.Targets()) {
        EXPECT_EQ(target.find("&amp;"), Text::npos) << target;
        EXPECT_EQ(target.find("\\u00"), Text::npos) << target;
        EXPECT_NE(target, "/pics/one.jpg?w=1&h=2");
    }
}

// Without a browser, or with one that never answers, the run is the run
// of the source alone, and the hanging one holds it up no longer than its
// limit.
TEST_F(RenderRunTest, WithoutAnAnsweringBrowserTheRunIsTheSourcesAlone) {
    TempFolder bin{"kestrix-render-bin"};
    const Text hangs = StandInProgram(bin.path(), "hangs", "sleep 600\n");
    const struct {
        const char* what;
        RenderOptions options;
    } cases[] = {
        {"no browser installed", {.program = "/nonexistent/chromium-headless-shell"}},
        {"a browser that hangs", {.program = hangs, .timeLimitSeconds = 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RenderOptions options = c.options;
        const auto start = std::chrono::steady_clock::now();
        const Log log = Run([options](const Text& url) {
            auto page = std::make_shared<RenderedPage>(RenderedPage::Start(url, options));
            return std::function<Text()>([page] { return page->Take(); });
        });
        // Far above the limit: only a run that waits without one fails this.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
        ExpectLog(log, CompleteRun(SourceEntries()));
        EXPECT_EQ(BatchFolderFiles(), (Files{{"1（大小：205KB）.jpg", ampPicture}, {"2（大小：214KB）.jpg", jsonPicture}}));
    }
}

TEST_F(RenderRunTest, AStaticPageWhoseScriptsAddNothingRunsAsWithoutABrowser) {
    if (!RendererInstalled()) GTEST_SKIP() << "no headless Chromium on PATH";
    address = site.Url("/static");
    const Log withBrowser = Run(RealRenderer);
    const Log without = Run(nullptr);
    ExpectLog(withBrowser, without);
    ExpectLog(without, CompleteRun(Joined({Kept(site.Url("/pics/amp.jpg?a=1&b=2"), ampPicture),
                                           Kept(site.Url("/pics/one.jpg?w=1&h=2"), onePicture)})));
}

// kestrix-get renders unless told not to; the browser here is a stand-in
// that shows one more picture.
TEST_F(RenderRunTest, KestrixGetRendersUnlessToldNot) {
    TempFolder bin{"kestrix-render-bin"};
    const ScopedVariable renderer(
        "KESTRIX_RENDERER",
        StandInProgram(bin.path(), "shows",
                       "echo '<html><body><img src=\"" + ReplaceAll(site.Url("/pics/one.jpg?w=1&h=2"), "&", "&amp;") +
                           "\"></body></html>'\n"));
    for (const bool render : {true, false}) {
        SCOPED_TRACE(render ? "rendering" : "--no-render");
        runs.Empty();
        std::vector<std::string> args = {"--no-probe", "-d", runs.path().string(), address};
        if (!render) args.insert(args.begin(), "--no-render");
        const ParsedOptions parsed = ParseOptions(args);
        ASSERT_EQ(parsed.error, "");
        TempFolder io{"kestrix-render-io"};
        std::FILE* out = std::fopen((io.path() / "out").c_str(), "w+");
        std::FILE* err = std::fopen((io.path() / "err").c_str(), "w+");
        const RunTally tally = SingleRun(parsed.options, address, {.log = out, .summary = err});
        std::fclose(out);
        std::fclose(err);
        std::ifstream in(io.path() / "out");
        const Text printed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        EXPECT_EQ(printed.find("*开始解析网页中的图片\n*下载：" + site.Url("/pics/one.jpg?w=1&h=2") + "\n") !=
                      Text::npos,
                  render)
            << printed;
        EXPECT_EQ(tally.links, render ? 3u : 2u);
        EXPECT_EQ(tally.kept, render ? 3u : 2u);
    }
}

}  // namespace
