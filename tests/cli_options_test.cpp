// kestrix-get's parts in-process: its command line, its summary, its
// entry lines and its progress line.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/progress.h"
#include "cli/run_summary.h"

namespace fs = std::filesystem;

namespace {

// ---- The command line -------------------------------------------------

TEST(CliOptions, ValuesAndDefaults) {
    // With only an address, the options take their defaults: runs go to the current folder,
    // filtering and the network check are on with no check address, compat and quiet are off,
    // there is no proxy, and the timeout is 90 seconds.
    const ParsedOptions none = ParseOptions({"http://a/"});
    ASSERT_EQ(none.error, "");
    EXPECT_EQ(none.options.runsFolder, fs::path("."));
    EXPECT_TRUE(none.options.filter);
    EXPECT_FALSE(none.options.compat);
    EXPECT_TRUE(none.options.probeOn);
    EXPECT_EQ(none.options.probe, "");
    EXPECT_EQ(none.options.timeoutSeconds, 90);
    EXPECT_EQ(none.options.proxy, "");
    EXPECT_FALSE(none.options.quiet);

    // Options take values either as the next argument or after '='. The timeout may be fractional.
    // After "--", everything is an address, so "-odd" joins the URL list in order.
    const ParsedOptions all = ParseOptions({"-d", "/tmp/x", "--no-filter", "--compat", "--probe",
                                            "http://p/", "--timeout=2.5", "--proxy", "http://px:3128",
                                            "-q", "http://a/", "--", "-odd", "http://b/"});
    ASSERT_EQ(all.error, "");
    EXPECT_EQ(all.options.runsFolder, fs::path("/tmp/x"));
    EXPECT_FALSE(all.options.filter);
    EXPECT_TRUE(all.options.compat);
    EXPECT_EQ(all.options.probe, "http://p/");
    EXPECT_EQ(all.options.timeoutSeconds, 2.5);
    EXPECT_EQ(all.options.proxy, "http://px:3128");
    EXPECT_TRUE(all.options.quiet);
    EXPECT_EQ(all.options.urls, (std::vector<Text>{"http://a/", "-odd", "http://b/"}));

    // A later --no-probe turns the check off even though --probe already gave it an address.
    EXPECT_FALSE(ParseOptions({"--probe", "http://p/", "--no-probe", "u"}).options.probeOn);
    EXPECT_EQ(ParseOptions({"--proxy=socks5h://127.0.0.1:1080", "u"}).options.proxy, "socks5h://127.0.0.1:1080");
    // Help and version parse cleanly without any address, whereas an empty command line fails with
    // "no address given".
    EXPECT_EQ(ParseOptions({"--help"}).error, "");
    EXPECT_EQ(ParseOptions({"--version"}).error, "");
}

TEST(CliOptions, BadCommandLines) {
    // Each case pairs an argument list with the exact error ParseOptions must report. A missing
    // value, an empty value and a value that is not a positive number each have their own wording.
    const struct {
        std::vector<std::string> args;
        Text error;
    } cases[] = {
        {{}, "no address given"},
        {{"-q"}, "no address given"},
        {{"-x", "u"}, "unknown option '-x'"},
        {{"--filter", "u"}, "unknown option '--filter'"},
        {{"u", "-d"}, "option -d needs a value"},
        {{"-d", "", "u"}, "option -d needs a folder"},
        {{"--probe=", "u"}, "option --probe needs an address"},
        {{"--timeout", "abc", "u"}, "option --timeout needs a number of seconds above 0, not 'abc'"},
        {{"--timeout", "0", "u"}, "option --timeout needs a number of seconds above 0, not '0'"},
        {{"--timeout", "-3", "u"}, "option --timeout needs a number of seconds above 0, not '-3'"},
        {{"--timeout", "5s", "u"}, "option --timeout needs a number of seconds above 0, not '5s'"},
        {{"--compat=1", "u"}, "option --compat takes no value"},
        {{"u", "--proxy"}, "option --proxy needs a value"},
        {{"--proxy=", "u"}, "option --proxy needs an address"},
    };
    for (const auto& c : cases) {
        // Prints the argument list, so a failing case can be identified.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(ParseOptions(c.args).error, c.error);
    }
}

// ---- Summary, entry lines and the progress line -------------------------

TEST(CliSummary, TalliesEveryKindOfEvent) {
    using K = RunEventKind;
    using D = DeletionReason;
    const auto download = [](long long n) { return RunEvent{.kind = K::DownloadStarted, .n = n}; };
    const auto deleted = [](long long n, D why, bool failed = false) {
        return RunEvent{.kind = K::FileDeleted, .n = n, .deletion = why, .fetchFailed = failed};
    };
    // This gives ten candidates. Two are kept (307300 + 5 = 307305 bytes) and two are skipped
    // before download. Five are deleted, and number 10 is counted as not saved rather than
    // deleted. The DownloadStarted events 1, 2 and 5 through 10 give 8 downloaded.
    const RunEvent events[] = {
        {.kind = K::Started}, {.kind = K::DownloadingStarted, .count = 10},
        download(1), {.kind = K::FileKept, .n = 1, .kb = 300, .bytes = 307300},
        download(2), {.kind = K::FileKept, .n = 2, .kb = 0, .bytes = 5},
        {.kind = K::CandidateSkipped, .n = 3, .skip = SkipReason::DuplicateAddress},
        {.kind = K::CandidateSkipped, .n = 4, .skip = SkipReason::FilterRules},
        download(5), deleted(5, D::NotPicture),
        download(6), deleted(6, D::Under200KB),
        download(7), deleted(7, D::SameContent),
        download(8), deleted(8, D::DownloadFailed, true),
        // Nothing came, and the size test removed the empty file: a failure.
        download(9), deleted(9, D::Under200KB, true),
        download(10), deleted(10, D::NotSaved),
    };
    RunTally t;
    // Without a RunEnded event, the tally is not completed, however much was counted.
    for (const RunEvent& e : events) CountEvent(t, e);
    EXPECT_FALSE(t.completed);
    CountEvent(t, RunEvent{.kind = K::RunEnded});
    EXPECT_TRUE(t.completed);
    // A completed run still fails when any file was not saved.
    EXPECT_FALSE(t.Succeeded());  // a file could not be saved
    EXPECT_EQ(t.handled, 10u);
    // "2 failed" counts events 8 and 9 by their fetchFailed flag, not by their deletion reason. So
    // event 9 appears under "failed" and not under "under 200 KB".
    EXPECT_EQ(SummaryLine("http://p/", t),
              "http://p/: completed, 10 links, 8 downloaded, 2 kept (307305 bytes), 5 deleted "
              "(1 not a picture, 1 under 200 KB, 1 same content, 2 failed), 2 skipped "
              "(1 filtered, 1 duplicate), 1 not saved");
}

// A RunEnded event with no DownloadingStarted before it, as after a failed probe, leaves the run
// "ended early" with every count at zero.
TEST(CliSummary, OnlyAnEndAfterTheDownloadsCompletesARun) {
    RunTally t;
    for (RunEventKind k : {RunEventKind::Started, RunEventKind::ProbeStarted, RunEventKind::ProbeFailed,
                           RunEventKind::RunEnded})
        CountEvent(t, RunEvent{.kind = k});
    EXPECT_FALSE(t.completed);
    EXPECT_FALSE(t.Succeeded());
    EXPECT_EQ(SummaryLine("u", t),
              "u: ended early, 0 links, 0 downloaded, 0 kept (0 bytes), 0 deleted (0 not a picture, "
              "0 under 200 KB, 0 same content, 0 failed), 0 skipped (0 filtered, 0 duplicate), 0 not saved");
}

// Failures are counted by kind, kinds in order of their text; each failed
// fetch's line shows what a terminal would obey or could hide escaped.
TEST(CliSummary, FailuresCountedByKindAndShownSafely) {
    using K = RunEventKind;
    // reason is the full text printed per failure; kind is the key the summary groups and counts
    // by.
    const FetchFailure timeout{.reason = "Timeout was reached", .kind = "Timeout was reached"};
    const FetchFailure refused{.reason = "Failed to connect to h port 80 after 1 ms: Couldn't connect to server",
                               .kind = "Couldn't connect to server"};
    const RunEvent events[] = {
        {.kind = K::ProbeFailed, .address = "http://probe/", .failure = timeout},
        {.kind = K::FileDeleted, .n = 1, .address = "http://h/1.jpg", .fetchFailed = true, .failure = refused},
        {.kind = K::FileDeleted, .n = 2, .address = "http://h/2.jpg", .fetchFailed = true, .failure = timeout},
        // An empty answer: no failure of the fetch.
        {.kind = K::FileDeleted, .n = 3, .address = "http://h/3.jpg", .fetchFailed = true},
    };
    RunTally t;
    for (const RunEvent& e : events) CountEvent(t, e);
    // The three failures are the probe and two files, grouped by kind and sorted by kind text.
    // Event 3 has fetchFailed but no FetchFailure, so it is not counted here.
    EXPECT_TRUE(SummaryLine("u", t).ends_with(
        ", 0 not saved, 3 fetches failed (1 Couldn't connect to server, 2 Timeout was reached)"))
        << SummaryLine("u", t);
    RunTally one;
    CountEvent(one, events[0]);
    // With exactly one failure, the summary uses the singular "fetch".
    EXPECT_TRUE(SummaryLine("u", one).ends_with(", 0 not saved, 1 fetch failed (1 Timeout was reached)"));

    // A failure line is the address, a colon and space, then the full reason.
    EXPECT_EQ(FailureLine(events[1]), "http://h/1.jpg: " + refused.reason);
    // An event without a FetchFailure has no failure line.
    EXPECT_EQ(FailureLine(events[3]), "");
    const RunEvent forged{.kind = K::PageFetchFailed, .address = "http://h/\n*分析线程退出\xE2\x80\xAE",
                          .failure = {.reason = "Could not resolve host: a\x1B]0;x\x07", .kind = "k"}};
    EXPECT_EQ(FailureLine(forged), "http://h/\\x0A*分析线程退出\\u202E: Could not resolve host: a\\x1B]0;x\\x07");
}

TEST(CliSummary, EntryLinesTurnCrLfIntoNewlines) {
    // Each entry gets a leading '*' and a trailing newline.
    EXPECT_EQ(EntryLines("分析线程启动"), "*分析线程启动\n");
    // The "\r\n" right after a three-byte character must not be missed.
    EXPECT_EQ(EntryLines("原因：\r\n1. a\r\n2. b"), "*原因：\n1. a\n2. b\n");
    EXPECT_EQ(EntryLines("a\rb\nc"), "*a\rb\nc\n");
    // Even an empty entry prints as a line of its own.
    EXPECT_EQ(EntryLines(""), "*\n");
}

TEST(CliProgress, DrawsInPlaceAndClearsOnlyWhatItDrew) {
    // A temporary file captures exactly the bytes the progress line writes.
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        ProgressLine p(f, true);
        p.Clear();  // nothing shown yet: writes nothing
        // Redraw before any Show has nothing to redraw, and writes nothing.
        p.Redraw();
        // Each Show starts with "\r\033[K": it returns to the line start and erases it, then
        // writes the new count over the old one.
        p.Show(1, 3);
        p.Show(2, 3);
        p.Clear();
        // After a Clear, Redraw writes the last shown count again.
        p.Redraw();
    }  // the destructor clears what is shown
    {
        // A disabled progress line writes nothing for Show or Redraw.
        ProgressLine off(f, false);
        off.Show(1, 1);
        off.Redraw();
    }
    std::rewind(f);
    Text written;
    // The file is read back one byte at a time, so the escape sequences are compared exactly.
    for (int c; (c = std::fgetc(f)) != EOF;) written += static_cast<char>(c);
    std::fclose(f);
    EXPECT_EQ(written,
              "\r\033[Kcandidate 1 of 3\r\033[Kcandidate 2 of 3\r\033[K"
              "\r\033[Kcandidate 2 of 3\r\033[K");
}

}  // namespace
