// The run log: entries land at the end of 输出框, from any thread, one
// whole entry at a time.
#include "app/edit_boxes.h"
#include "app/main_window.h"
#include "app/run_log.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Each test gets a fresh main window, shown and exposed, and reaches its log box through the
// public 输出框 member. The window is owned by the fixture and destroyed with it, so no entry carries
// over from one test to the next.
class RunLogTest : public testing::Test {
protected:
    void SetUp() override {
        window = CreateMainWindow({});
        ASSERT_TRUE(window);
        window->showCentred();
        // The ASSERT stops the test when exposure never comes, since checks such as the scroll bar
        // in BoxScrollsToTheNewestEntry need a laid-out box.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        box = window->输出框;
    }

    // Splits on '\n', so a box holding "\n*a" gives {"", "*a"}: the leading empty string is the
    // fresh box's empty first line.
    QStringList lines() const { return box->toPlainText().split(QLatin1Char('\n')); }

    // Keeps the window's thread serving requests until every worker ends.
    void serveUntilDone(std::vector<std::thread>& workers, std::atomic<int>& running) {
        // Serves events in 10 ms slices for up to 20 s, because entries from other threads only
        // reach the box while this thread serves its events.
        QDeadlineTimer deadline(20000);
        while (running.load() > 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Fails the test when some worker has not counted itself down within the 20 s.
        ASSERT_EQ(running.load(), 0) << "workers still waiting for the window";
        // Each worker lowers running as its last step, so once it reads zero every join returns
        // promptly.
        for (std::thread& worker : workers) worker.join();
        // Their last entries are on their way to the box.
        QCoreApplication::processEvents();
    }

    std::unique_ptr<MainWindow> window;
    LogBox* box = nullptr;
};

// A fresh box holds one empty block, so the first entry goes into a second block after a '\n',
// giving 2 blocks. Each entry is marked by a leading '*'.
TEST_F(RunLogTest, FirstEntryInAFreshWindowLeavesAnEmptyFirstLine) {
    LogLine(*box, "分析线程启动");
    EXPECT_EQ(box->toPlainText(), QStringLiteral("\n*分析线程启动"));
    EXPECT_EQ(box->document()->blockCount(), 2);
    EXPECT_TRUE(box->document()->firstBlock().text().isEmpty());
}

// "\r\n" in a message starts a new line, and only an entry's first line gets the '*'. This
// four-line message and a one-line entry give five lines after the empty first one.
TEST_F(RunLogTest, MessageWithLineBreaksGoesOnOverLinesWithoutAsterisk) {
    LogLine(*box, "网络连接失败，可能的原因：\r\n1.甲\r\n2.乙\r\n3.丙");
    LogLine(*box, "分析线程结束");
    EXPECT_EQ(lines(), QStringList({"", "*网络连接失败，可能的原因：", "1.甲", "2.乙", "3.丙", "*分析线程结束"}));
}

// Selects positions 3 to 6 and gives the box focus, so an entry typed in through the user's cursor
// would replace that selection. The expected text shows it appended after the last line instead,
// with the caret at the end and no selection left.
TEST_F(RunLogTest, EntryGoesToTheEndWhereverTheCaretOrSelectionIs) {
    box->setPlainText(QStringLiteral("\n*第一条\n*second"));
    QTextCursor middle = box->textCursor();
    middle.setPosition(3);
    middle.setPosition(6, QTextCursor::KeepAnchor);
    box->setTextCursor(middle);
    box->setFocus();

    LogLine(*box, "third");
    EXPECT_EQ(box->toPlainText(), QStringLiteral("\n*第一条\n*second\n*third"));
    EXPECT_FALSE(box->textCursor().hasSelection());
    EXPECT_TRUE(box->textCursor().atEnd());
}

// Typed text can be undone, but an undo after an entry must still leave that entry at the end.
TEST_F(RunLogTest, EntryCannotBeUndone) {
    box->setFocus();
    QTest::keyClicks(box, "typed");
    LogLine(*box, "entry");
    box->undo();
    EXPECT_TRUE(box->toPlainText().endsWith(QStringLiteral("\n*entry")));
}

// 200 entries overflow the box, so the maximum is positive. A value equal to the maximum means the
// view follows the newest entry.
TEST_F(RunLogTest, BoxScrollsToTheNewestEntry) {
    for (int i = 0; i < 200; ++i) LogLine(*box, "entry " + std::to_string(i));
    QScrollBar* bar = box->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

// A function from LogLineTo may be called on another thread. Its calls must not block on the
// window's thread, and the entries must appear in call order once events are served.
TEST_F(RunLogTest, AnotherThreadsEntriesDoNotWaitForTheWindowAndArriveInOrder) {
    const int count = 1000;
    // The window's thread does not serve its events until the run has
    // logged everything: a run that waited for it would never finish.
    std::promise<void> logged;
    std::future<void> done = logged.get_future();
    // The log function is made here on the window's thread, in the capture, before the worker
    // starts; the worker only calls its copy.
    std::thread run([&, log = LogLineTo(*box)] {
        for (int i = 0; i < count; ++i) log("第" + std::to_string(i) + "条");
        logged.set_value();
    });
    const bool finished = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(finished) << "the run waited for the window";
    // The one block is the fresh box's empty first line: nothing from the worker shows before this
    // thread serves events.
    EXPECT_EQ(box->document()->blockCount(), 1);  // nothing shown yet

    QDeadlineTimer deadline(20000);
    // 1000 entries plus the empty first line make 1001 blocks; the loop stops when all are in or
    // after 20 s.
    while (box->document()->blockCount() < count + 1 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    run.join();
    const QStringList got = lines();
    ASSERT_EQ(got.size(), count + 1);
    // got[0] is the empty first line, so entry i sits at got[i + 1].
    for (int i = 0; i < count; ++i) EXPECT_EQ(got[i + 1], QStringLiteral("*第%1条").arg(i));
}

// The message is just over 1 MiB. Its shown form must stay under 4000 characters, keep both its
// head and its tail, give the full byte count, and contain no broken character.
TEST_F(RunLogTest, LongEntryShowsItsStartItsEndAndItsLength) {
    // "链" is three bytes, so a cut by bytes alone would split characters.
    Text link = "http://h.example/";
    while (link.size() < (1 << 20)) link += "链a";
    link += "/end.jpg";
    const Text message = "下载：" + link;
    LogLine(*box, message);
    LogLine(*box, "next");

    const QString text = box->toPlainText();
    EXPECT_LT(text.size(), 4000);
    EXPECT_TRUE(text.startsWith(QStringLiteral("\n*下载：http://h.example/链a链a")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("链a链a/end.jpg\n*next")));
    // message.size() counts bytes, which is the figure the entry is expected to report.
    EXPECT_TRUE(text.contains(QStringLiteral("（此条共%1字节，").arg(message.size())));
    EXPECT_FALSE(text.contains(QChar::ReplacementCharacter));
    // Three blocks: the empty first line, the shortened entry on a single line, and "next". The
    // cut adds no line break.
    EXPECT_EQ(box->document()->blockCount(), 3);
}

// Links built by scripts reach several KB: every entry up to 64 KiB shows
// whole, a longer one is cut.
TEST_F(RunLogTest, EntriesUpTo64KiBShowWhole) {
    // The limit is 64 KiB = 65536 bytes: 65536 shows whole and 65537 is cut. 4096 and 4097 check
    // that no lower limit applies near 4 KiB.
    const struct {
        size_t size;
        bool whole;
    } cases[] = {{4096, true}, {4097, true}, {5 * 1024, true}, {64 * 1024, true}, {64 * 1024 + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // Each case starts again from an empty box, so the expected text is "\n*" followed by the
        // message.
        box->clear();
        const Text head = "下载：http://h.example/";
        // Pads with 'x' so the message is exactly c.size bytes.
        const Text message = head + Text(c.size - head.size(), 'x');
        ASSERT_EQ(message.size(), c.size);
        LogLine(*box, message);
        const QString whole = QStringLiteral("\n*") + QString::fromStdString(message);
        // EXPECT_TRUE with == reports a mismatch without printing both texts of up to 64 KiB,
        // which EXPECT_EQ would print.
        if (c.whole) EXPECT_TRUE(box->toPlainText() == whole);
        else EXPECT_LT(box->toPlainText().size(), 4000);
    }
}

// Entries that come faster than the window lays them out are appended a
// part at a time: events posted after them are served in between.
TEST_F(RunLogTest, ManyLongEntriesLeaveTheWindowServingItsEvents) {
    // Twelve entries of about 60 KiB each. Each is under the 64 KiB limit and so is appended
    // whole.
    const int count = 12;
    std::thread run([log = LogLineTo(*box)] {
        for (int i = 0; i < count; ++i) log("下载：http://h.example/" + Text(60 * 1024, 'a'));
    });
    // The worker is joined before this thread serves anything, so all twelve entries are already
    // queued when the marker below is posted.
    run.join();
    int blocksWhenServed = -1;
    // Queued after the entries, this records how many blocks the box holds when this thread
    // reaches it.
    QMetaObject::invokeMethod(box, [&] { blocksWhenServed = box->document()->blockCount(); }, Qt::QueuedConnection);
    QDeadlineTimer deadline(60000);
    while (box->document()->blockCount() < count + 1 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(box->document()->blockCount(), count + 1);
    EXPECT_GE(blocksWhenServed, 1);
    // The minimum of 1 is the fresh box's empty line. A value below 6 (count / 2) means the marker
    // ran before half the entries were in, so appending was split into parts with other events
    // served between them.
    EXPECT_LT(blocksWhenServed, count / 2) << "the window appended everything before serving anything else";
}

// A run holds its log function to the end, and may still log after its
// window closed: those entries go nowhere, and nothing of the box is used.
TEST_F(RunLogTest, ALogFunctionMayOutliveItsBox) {
    // This box belongs to no window and is destroyed while the worker still logs to it.
    auto own = std::make_unique<LogBox>();
    const std::function<void(const Text&)> log = LogLineTo(*own);
    std::atomic<int> logged{0};
    std::atomic<bool> gone{false};
    std::thread run([&] {
        while (!gone) {
            log("entry");
            ++logged;
        }
        for (int i = 0; i < 100; ++i) log("after the window closed");
    });
    while (logged < 100) std::this_thread::yield();
    // Delivers some queued entries to the box while it still exists.
    QCoreApplication::processEvents();
    // The box is destroyed before gone is set, so the worker's calls go on across the destruction.
    own.reset();
    gone = true;
    run.join();
    // A call on the window's own thread after the box is gone must do nothing either.
    log("and from the window's thread");
    // Serves whatever was posted for the destroyed box. The fixture's box must still take entries
    // afterwards.
    QCoreApplication::processEvents();
    LogLine(*box, "other boxes go on");
    EXPECT_TRUE(box->toPlainText().endsWith(QStringLiteral("\n*other boxes go on")));
}

// Both workers call LogLine on the same box at once, and each entry spans two lines. Each entry's
// two lines must stay together, and each worker's entries must keep their order.
TEST_F(RunLogTest, TwoThreadsLoggingAtOnceNeverPutOneEntryInsideAnother) {
    const int count = 300;
    const char* const names[] = {"A", "B"};
    std::atomic<int> running{2};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (const char* name : names) {
        workers.emplace_back([&, name] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < count; ++i) {
                const std::string n = std::string(name) + " " + std::to_string(i);
                LogLine(*box, n + "\r\n" + n + " tail");
            }
            --running;
        });
    }
    go = true;
    serveUntilDone(workers, running);

    const QStringList got = lines();
    // One empty first line plus 2 workers × 300 entries × 2 lines makes 1201 lines.
    ASSERT_EQ(got.size(), 1 + 2 * 2 * count);
    EXPECT_TRUE(got[0].isEmpty());
    int next[2] = {0, 0};
    // Steps two lines at a time: the starred first line of an entry, then its " tail" line.
    for (int i = 1; i + 1 < got.size(); i += 2) {
        const QString head = got[i];
        ASSERT_TRUE(head.startsWith(QLatin1Char('*'))) << head.toStdString();
        const QString entry = head.mid(1);
        ASSERT_EQ(got[i + 1], entry + QStringLiteral(" tail"));  // its own second line follows
        // next[who] counts the entries seen from each worker, so each worker's numbers must arrive
        // as 0, 1, 2 and so on.
        const int who = entry.startsWith(QLatin1Char('A')) ? 0 : 1;
        EXPECT_EQ(entry, QStringLiteral("%1 %2").arg(QLatin1String(names[who])).arg(next[who]));
        ++next[who];
    }
    EXPECT_EQ(next[0], count);
    EXPECT_EQ(next[1], count);
}

}  // namespace
