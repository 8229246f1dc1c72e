// Whole kestrix-get runs on loopback pages with the picture pass: the run of
// the quoted links stays entry for entry what it is, and the pass adds after
// it the pictures named otherwise, resolved against the page's address
// after redirects.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/single_run.h"
#include "loopback_site.h"
#include "run_checks.h"
#include "stand_in_program.h"
#include "temp_folder.h"
#include "test_pictures.h"

namespace {

using runcheck::ExpectLog;
using runcheck::Files;
using runcheck::FilesIn;
using runcheck::Joined;
using runcheck::Kept;
using runcheck::Log;
using runcheck::Picture;

// These runs check no network.
Log CompleteRun(const Log& candidateEntries) { return runcheck::CompleteRun(false, candidateEntries); }

Log Lines(const Text& printed) {
    Log lines;
    size_t begin = 0;
    while (begin < printed.size()) {
        const size_t end = printed.find("\n*", begin);
        const size_t stop = end == Text::npos ? printed.size() - (printed.back() == '\n' ? 1 : 0) : end;
        lines.push_back(printed.substr(begin + (printed[begin] == '*' ? 1 : 0), stop - begin - (printed[begin] == '*' ? 1 : 0)));
        begin = end == Text::npos ? printed.size() : end + 1;
    }
    return lines;
}

class PictureRunTest : public ::testing::Test {
protected:
    // One kestrix-get run of `address` with these extra options; its log.
    Log Run(const Text& address, std::vector<std::string> extra) {
        runs.Empty();
        extra.insert(extra.end(), {"--no-probe", "-d", runs.path().string(), address});
        const ParsedOptions parsed = ParseOptions(extra);
        EXPECT_EQ(parsed.error, "");
        TempFolder io{"kestrix-picture-io"};
        std::FILE* out = std::fopen((io.path() / "out").c_str(), "w+");
        std::FILE* err = std::fopen((io.path() / "err").c_str(), "w+");
        SingleRun(parsed.options, address, {.log = out, .summary = err});
        std::fclose(out);
        std::fclose(err);
        std::ifstream in(io.path() / "out");
        return Lines(Text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    }

    Files BatchFolderFiles() const {
        for (const auto& entry : std::filesystem::directory_iterator(runs.path())) return FilesIn(entry.path());
        return {};
    }

    fetchtest::LoopbackSite site{"<html><body>not found</body></html>" + Text(600, ' ')};
    TempFolder runs{"kestrix-picture-run"};
};

// The page moved: its relative addresses mean the new place. Every form
// but the quoted absolute link is the pass's, each picture once at its
// largest size, numbered on after the quoted link.
TEST_F(PictureRunTest, ThePassResolvesAgainstThePageAfterItsRedirects) {
    const Bytes quoted = Picture(210000, 1), relative = Picture(220000, 2), rooted = Picture(230000, 3),
                largest = Picture(400000, 4), smaller = Picture(250000, 5), original = Picture(500000, 6),
                styled = Picture(260000, 7);
    site.Serve("/new/quoted.jpg", quoted);
    site.Serve("/new/rel.jpg", relative);
    site.Serve("/rel.jpg", Picture(300000, 9));  // what a resolution against the old address would get
    site.Serve("/root.jpg", rooted);
    site.Serve("/new/l.jpg", largest);
    site.Serve("/new/m.jpg", smaller);
    site.Serve("/pics/o.jpg", original);
    site.Serve("/pics/o.jpg?resize=400x300", original);
    site.Serve("/bg.jpg", styled);
    const Text protocolRelative = site.Base().substr(5);  // "//127.0.0.1:port"
    site.Serve("/new/page.html",
               "<html><head><title>相册</title></head><body>\n"
               "<img src=\"" + site.Url("/new/quoted.jpg") + "\">\n"
               "<img src=rel.jpg><img src='/root.jpg'>\n"
               "<img src=\"m.jpg\" srcset=\"m.jpg 800w, l.jpg 1600w\">\n"
               "<img src=\"" + site.Url("/pics/o.jpg?resize=400x300") + "\">\n"
               "<a href=\"" + site.Url("/pics/o.jpg") + "\">原图</a>\n"
               "<div style=\"background:url(&quot;" + protocolRelative + "/bg.jpg&quot;)\"></div>\n" +
                   Text(600, ' ') + "</body></html>\n",
               "text/html");
    site.Redirect("/old/page", "/new/page.html");

    const Log log = Run(site.Url("/old/page"), {"--no-render"});
    ExpectLog(log, CompleteRun(Joined({Kept(site.Url("/new/quoted.jpg"), quoted),
                                       Kept(site.Url("/pics/o.jpg?resize=400x300"), original),
                                       {"跳过：" + site.Url("/pics/o.jpg") + "（原因：重复的URL）", "开始解析网页中的图片"},
                                       Kept(site.Url("/new/rel.jpg"), relative), Kept(site.Url("/root.jpg"), rooted),
                                       Kept(site.Url("/new/l.jpg"), largest),
                                       // The original the quoted links skipped as a part of its resized copy.
                                       {"下载：" + site.Url("/pics/o.jpg"), "已删除此文件/原因：MD5重复"},
                                       Kept(site.Url("/bg.jpg"), styled)})));
    EXPECT_EQ(BatchFolderFiles().size(), 6u);

    // Without the pass: the quoted links' run alone, to the entry.
    const Log quotedOnly = Run(site.Url("/old/page"), {"--no-render", "--no-picture-pass"});
    ExpectLog(quotedOnly, Joined({Log(log.begin(), log.begin() + 9), {"分析线程退出"}}));
    EXPECT_EQ(BatchFolderFiles().size(), 2u);
}

// A plain static page gives the same log with a browser as without, and a
// link the quoted links already tried (one with a line break in it, which
// fails) is not tried again, nor reported skipped.
TEST_F(PictureRunTest, AStaticPageGivesTheSameLogWithTheBrowserAsWithout) {
    const Bytes a = Picture(210000, 1), b = Picture(220000, 2);
    site.Serve("/pics/a.jpg", a);
    site.Serve("/pics/b.jpg", b);
    const Text broken = site.Url("/pics/a\n.jpg");
    const Text shown = site.Url("/pics/a\\x0A.jpg");  // entries show control bytes escaped
    const struct {
        const char* what;
        Text page;
        Log log;
    } cases[] = {
        {"nothing for the pass",
         "<html><body><img src=\"" + broken + "\"><img src=\"" + site.Url("/pics/b.jpg") + "\"></body></html>",
         CompleteRun(Joined({{"下载：" + shown, "已删除此文件（原因：此文件小于200KB）"}, Kept(site.Url("/pics/b.jpg"), b)}))},
        {"a relative picture for the pass",
         "<html><body><img src=\"" + broken + "\"><img src=\"/pics/b.jpg\"></body></html>",
         CompleteRun(Joined({{"下载：" + shown, "已删除此文件（原因：此文件小于200KB）", "开始解析网页中的图片"},
                             Kept(site.Url("/pics/b.jpg"), b)}))},
    };
    TempFolder bin{"kestrix-picture-bin"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Text body = c.page + Text(600, ' ');
        site.Serve("/page", body, "text/html");
        // The browser shows the page as it came.
        std::ofstream(bin.path() / "page.html") << body;
        const ScopedVariable renderer(
            "KESTRIX_RENDERER", StandInProgram(bin.path(), "shows", "cat '" + (bin.path() / "page.html").string() + "'\n"));
        const Log withBrowser = Run(site.Url("/page"), {});
        const Log without = Run(site.Url("/page"), {"--no-render"});
        ExpectLog(withBrowser, c.log);
        ExpectLog(without, c.log);
    }
}

// A picture the quoted links kept at one size is not fetched again at a
// larger one; one they deleted as too small is.
TEST_F(PictureRunTest, APictureTheQuotedLinksKeptIsTakenOnce) {
    const Bytes large = Picture(400000, 1), small = Picture(120000, 2), largest = Picture(900000, 3);
    site.Serve("/p/a-1024.jpg", large);
    site.Serve("/p/b-400.jpg", small);
    site.Serve("/p/a-2048.jpg", largest);
    site.Serve("/p/b-1600.jpg", largest);
    site.Serve("/page",
               "<html><body><img src=\"" + site.Url("/p/a-1024.jpg") + "\" srcset=\"a-2048.jpg 2048w\">"
               "<img src=\"" + site.Url("/p/b-400.jpg") + "\" srcset=\"/p/b-1600.jpg 1600w\"></body></html>" +
                   Text(600, ' '),
               "text/html");
    const Log log = Run(site.Url("/page"), {"--no-render"});
    ExpectLog(log, CompleteRun(Joined({Kept(site.Url("/p/a-1024.jpg"), large),
                                       {"下载：" + site.Url("/p/b-400.jpg"), "已删除此文件（原因：此文件小于200KB）",
                                        "开始解析网页中的图片"},
                                       Kept(site.Url("/p/b-1600.jpg"), largest)})));
}

// Without the pass nothing reads what a browser shows, so none is started.
TEST_F(PictureRunTest, WithoutThePassNoBrowserStarts) {
    site.Serve("/page", "<html><body><img src=\"/pics/a.jpg\"></body></html>" + Text(600, ' '), "text/html");
    TempFolder bin{"kestrix-picture-bin"};
    const std::filesystem::path started = bin.path() / "started";
    const ScopedVariable renderer("KESTRIX_RENDERER",
                                  StandInProgram(bin.path(), "shows", "touch '" + started.string() + "'\n"));
    Run(site.Url("/page"), {"--no-picture-pass"});
    EXPECT_FALSE(std::filesystem::exists(started));
    Run(site.Url("/page"), {});
    EXPECT_TRUE(std::filesystem::exists(started));
}

}  // namespace
