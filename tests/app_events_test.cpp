// What the window does when the user acts on it: the options, the hint
// text, the focus frames, the links, exit, and runs started from the window
// against a loopback site.
#include "app/main_window.h"
#include "app/options.h"
#include "app/run_starter.h"
#include "app/window_events.h"
#include "fetch/fetch_url.h"
#include "fetch_servers.h"
#include "run_checks.h"
#include "temp_folder.h"
#include "test_pictures.h"

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

namespace fs = std::filesystem;

namespace {

QImage Grab(QWidget* widget) { return widget->grab().toImage().convertToFormat(QImage::Format_RGB32); }
QImage Plain(const QPixmap& picture) {
    return picture.toImage().copy(0, 0, 17, 17).convertToFormat(QImage::Format_RGB32);
}

// Keeps the window's thread serving (runs read 输入框 and log through it)
// until `done` holds or the time is up.
bool ServeUntil(const std::function<bool()>& done, int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

enum class Gesture { Click, Press, DoubleClick };

class EventsTest : public testing::Test {
protected:
    void SetUp() override {
        // The opposite of the start state, which the created event must set.
        FilterOn = 0;
        CompatOn = 1;
        WindowActions actions;
        actions.startRun = [this](MainWindow& w) {
            focusAtStart.push_back(QApplication::focusWidget());
            if (run) run(w);
        };
        actions.open = [this](const QString& address) { opened.push_back(address); };
        window = CreateMainWindow(WindowEvents(actions));
        ASSERT_TRUE(window);
        window->showCentred();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        handle = window->windowHandle();
    }

    // Mouse events go through the window, so each lands on the control
    // that lies at that point, as a real pointer's would.
    QPoint centre(QWidget* control) const { return control->geometry().center(); }
    void press(QPoint at) { QTest::mousePress(handle, Qt::LeftButton, {}, at); }
    void release(QPoint at) { QTest::mouseRelease(handle, Qt::LeftButton, {}, at); }
    void click(QPoint at) { QTest::mouseClick(handle, Qt::LeftButton, {}, at); }
    void click(QWidget* control) { click(centre(control)); }
    void gesture(QWidget* control, Gesture g) {
        switch (g) {
        case Gesture::Click: click(control); break;
        case Gesture::Press:
            press(centre(control));
            release(centre(control));
            break;
        case Gesture::DoubleClick: QTest::mouseDClick(handle, Qt::LeftButton, {}, centre(control)); break;
        }
    }
    QWidget* control(const char* name) const { return window->findChild<QWidget*>(QString::fromUtf8(name)); }

    // Sets the text without raising the text-changed event, to put the box
    // in a state typing alone would not leave it in.
    void setQuietly(const QString& text) {
        QSignalBlocker block(window->输入框);
        window->输入框->setText(text);
    }

    std::unique_ptr<MainWindow> window;
    QWindow* handle = nullptr;
    std::function<void(MainWindow&)> run;  // what a start does beyond being counted
    std::vector<QWidget*> focusAtStart;    // one per start, the focus at that moment
    QStringList opened;
};

TEST_F(EventsTest, CreatedEventTicksTheFilterAndEmptiesTheCompatibilityBox) {
    EXPECT_EQ(FilterOn.load(), 1);
    EXPECT_EQ(CompatOn.load(), 0);
    EXPECT_EQ(Grab(window->过滤选择框), Plain(window->pictures().TickedBoxPicture));
    EXPECT_EQ(Grab(window->提高兼容性选择框), Plain(window->pictures().EmptyBoxPicture));
}

struct ToggleCase {
    const char* what;
    const char* control;
    Gesture gesture;
    bool filter;  // else the compatibility option
    int toggles;
};

TEST_F(EventsTest, BoxesAndLabelsToggleTheirOptions) {
    // In order on one window, so each row starts where the last one left.
    const ToggleCase cases[] = {
        {"click on 过滤选择框", "过滤选择框", Gesture::Click, true, 1},
        {"click on 过滤选择框 again", "过滤选择框", Gesture::Click, true, 1},
        {"press on 过滤选择标签", "过滤选择标签", Gesture::Press, true, 1},
        {"second press on 过滤选择标签", "过滤选择标签", Gesture::Press, true, 1},
        {"double-click on 过滤选择框", "过滤选择框", Gesture::DoubleClick, true, 2},
        {"double-click on 过滤选择标签", "过滤选择标签", Gesture::DoubleClick, true, 1},
        {"click on 提高兼容性选择框", "提高兼容性选择框", Gesture::Click, false, 1},
        {"press on 提高兼容性选择标签", "提高兼容性选择标签", Gesture::Press, false, 1},
        {"double-click on 提高兼容性选择框", "提高兼容性选择框", Gesture::DoubleClick, false, 2},
        {"double-click on 提高兼容性选择标签", "提高兼容性选择标签", Gesture::DoubleClick, false, 1},
    };
    for (const ToggleCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<int>& value = c.filter ? FilterOn : CompatOn;
        std::atomic<int>& other = c.filter ? CompatOn : FilterOn;
        PictureButton* box = c.filter ? window->过滤选择框 : window->提高兼容性选择框;
        const int before = value.load();
        const int otherBefore = other.load();
        const bool isButton = qobject_cast<QAbstractButton*>(control(c.control)) != nullptr;
        QSignalSpy triggers(control(c.control), isButton ? SIGNAL(clicked(bool)) : SIGNAL(leftPressed()));

        gesture(control(c.control), c.gesture);

        EXPECT_EQ(triggers.count(), c.toggles);
        const int expected = c.toggles % 2 ? 1 - before : before;
        EXPECT_EQ(value.load(), expected);
        EXPECT_EQ(other.load(), otherBefore);
        const WindowPictures& p = window->pictures();
        EXPECT_EQ(Grab(box), Plain(expected ? p.TickedBoxPicture : p.EmptyBoxPicture));
    }
}

TEST_F(EventsTest, ALabelTogglesOnThePressAndTheBoxShowsTheNewPictureBeforeTheValueChanges) {
    // The value at every paint of the box: the repaint for the new picture
    // comes while the value is still the old one.
    std::vector<int> valueAtPaint;
    struct PaintWatch : QObject {
        std::vector<int>* seen;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) seen->push_back(FilterOn.load());
            return false;
        }
    } watch;
    watch.seen = &valueAtPaint;
    window->过滤选择框->installEventFilter(&watch);

    press(centre(window->过滤选择标签));
    EXPECT_EQ(FilterOn.load(), 0);  // on the press, before any release
    ASSERT_FALSE(valueAtPaint.empty());
    EXPECT_EQ(valueAtPaint.front(), 1);
    EXPECT_EQ(Grab(window->过滤选择框), Plain(window->pictures().EmptyBoxPicture));
    release(centre(window->过滤选择标签));
    EXPECT_EQ(FilterOn.load(), 0);
    window->过滤选择框->removeEventFilter(&watch);
}

// One step of the user's on 输入框.
struct Step {
    enum Kind { ClickBox, Home, End, Type, Paste } kind;
    QString text = {};
};

struct HintCase {
    const char* what;
    QString start;  // set without raising the text-changed event
    std::vector<Step> steps;
    QString expected;
};

TEST_F(EventsTest, TheHintGoesAwayOnAClickOrWhenTypingOrPastingBesideIt) {
    const QString hint = QString::fromUtf8(kHintText);
    const QString address = QStringLiteral("https://500px.com/popular?sort=热门&page=2");
    const HintCase cases[] = {
        {"click while the box holds the hint", hint, {{Step::ClickBox}}, ""},
        {"click after typing", hint, {{Step::ClickBox}, {Step::Type, "abc"}, {Step::ClickBox}}, "abc"},
        {"typing a before the hint", hint, {{Step::Home}, {Step::Type, "a"}}, "a"},
        {"typing a after the hint", hint, {{Step::End}, {Step::Type, "a"}}, "a"},
        {"pasting before the hint", hint, {{Step::Home}, {Step::Paste, address}}, address},
        {"pasting after the hint", hint, {{Step::End}, {Step::Paste, address}}, address},
        {"pasting Chinese text and the hint again", hint, {{Step::Home}, {Step::Paste, "中文" + hint}}, "中文"},
        {"hint after other text: the click keeps it, the next change removes it",
         "x" + hint, {{Step::ClickBox}, {Step::End}, {Step::Type, "y"}}, "xy"},
        {"only part of the hint stays", hint.chopped(1), {{Step::ClickBox}, {Step::End}, {Step::Type, "z"}},
         hint.chopped(1) + "z"},
    };
    InputBox* box = window->输入框;
    for (const HintCase& c : cases) {
        SCOPED_TRACE(c.what);
        window->输出框->setFocus();
        setQuietly(c.start);
        box->setFocus();
        for (const Step& step : c.steps) {
            switch (step.kind) {
            case Step::ClickBox:
                click(box->geometry().topLeft() + QPoint(10, 9));
                if (c.start == hint && &step == &c.steps.front()) {
                    EXPECT_EQ(box->text(), QString());
                }
                break;
            case Step::Home: QTest::keyClick(box, Qt::Key_Home); break;
            case Step::End: QTest::keyClick(box, Qt::Key_End); break;
            case Step::Type: QTest::keyClicks(box, step.text); break;
            case Step::Paste:
                QGuiApplication::clipboard()->setText(step.text);
                QTest::keySequence(box, QKeySequence::Paste);
                break;
            }
        }
        EXPECT_EQ(box->text(), c.expected);
        EXPECT_EQ(QApplication::focusWidget(), box);
    }
}

TEST_F(EventsTest, FocusFramesFollowTheFocus) {
    // At start the focus is in 输入框.
    EXPECT_TRUE(window->图片框1->isVisible());
    EXPECT_FALSE(window->图片框2->isVisible());

    click(window->输出框);
    EXPECT_FALSE(window->图片框1->isVisible());
    EXPECT_TRUE(window->图片框2->isVisible());

    QTest::keyClick(window->输出框, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window->输入框);
    EXPECT_TRUE(window->图片框1->isVisible());
    EXPECT_FALSE(window->图片框2->isVisible());
}

TEST_F(EventsTest, StartButtonStartsARunThenMovesTheCaretToTheLog) {
    window->输入框->setFocus();
    ASSERT_TRUE(window->图片框1->isVisible());

    click(window->分析按钮);
    // All of it before the click handler returned.
    ASSERT_EQ(focusAtStart.size(), 1u);
    EXPECT_EQ(focusAtStart[0], window->输入框);  // the run starts before the focus moves
    EXPECT_EQ(QApplication::focusWidget(), window->输出框);
    EXPECT_FALSE(window->图片框1->isVisible());
    EXPECT_TRUE(window->图片框2->isVisible());
    EXPECT_EQ(window->输入框->text(), QString::fromUtf8(kHintText));  // nothing is checked first

    // Each click starts another run, whatever runs before it.
    click(window->分析按钮);
    EXPECT_EQ(focusAtStart.size(), 2u);
}

TEST_F(EventsTest, EnterInTheInputBoxStartsNothing) {
    window->输入框->setFocus();
    setQuietly(QStringLiteral("http://127.0.0.1/page"));
    QTest::keyClick(window->输入框, Qt::Key_Return);
    QTest::keyClick(window->输入框, Qt::Key_Enter);
    QCoreApplication::processEvents();
    EXPECT_TRUE(focusAtStart.empty());
    EXPECT_EQ(window->输入框->text(), QStringLiteral("http://127.0.0.1/page"));
    EXPECT_TRUE(window->输出框->toPlainText().isEmpty());
}

struct LinkCase {
    const char* control;
    QString address;
};

TEST_F(EventsTest, LinksOpenTheirAddressesWhenTheButtonIsReleased) {
    const LinkCase cases[] = {
        {"首页按钮", "http://kestrix.org/"},
        {"首页链接", "http://kestrix.org/"},
        {"图形按钮2", "http://kestrix.org"},
        {"图形按钮1", "https://500px.com/popular"},
    };
    const QPoint background(30, 590);
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.control);
        opened.clear();
        QWidget* link = control(c.control);
        press(centre(link));
        EXPECT_TRUE(opened.isEmpty());
        release(centre(link));
        EXPECT_EQ(opened, QStringList{c.address});

        // A press there that is released elsewhere opens nothing.
        opened.clear();
        press(centre(link));
        QTest::mouseMove(handle, background);
        release(background);
        EXPECT_TRUE(opened.isEmpty());
    }
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(focusAtStart.empty());
}

TEST_F(EventsTest, ExitButtonClosesTheWindowOnceItsClickHasBeenHandled) {
    // Connected after the window's own handler, so it runs right after it,
    // still inside the click.
    bool visibleAfterHandler = false;
    QObject::connect(window->退出按钮, &QAbstractButton::clicked, window.get(),
                     [&] { visibleAfterHandler = window->isVisible(); });
    click(window->退出按钮);
    QCoreApplication::processEvents();
    EXPECT_TRUE(visibleAfterHandler);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(focusAtStart.empty());
}

TEST_F(EventsTest, EscClosesTheWindowWithTheHandlersInPlace) {
    QTest::keyClick(window->输入框, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->isVisible());
}

// ---------------------------------------------------------------------------
// Runs started from the window against a loopback site.

using runcheck::Files;

const Text kFolderName = "2021.3.3.14：5：3";

using runcheck::FilesIn;
using runcheck::Picture;

class WindowRunTest : public EventsTest {
protected:
    void SetUp() override {
        big = Picture(250000, 1);
        small = Picture(100000, 2);
        site.Serve("/probe", std::string(600, 'p'));
        site.Serve("/pics/big.jpg", Text(big.begin(), big.end()));
        site.Serve("/pics/small.jpg", Text(small.begin(), small.end()));
        site.Serve("/page", Page());
        // The window's own environment, with the site, folder and clock of
        // the test in place of the real ones.
        run = [this](MainWindow& w) {
            RunEnvironment env = WindowRunEnvironment(w);
            env.runsFolder = runs;
            env.localClock = [] { return ClockReading{2021, 3, 3, 14, 5, 3}; };
            env.probeAddress = site.Url("/probe");
            env.fetch = [](const Text& url) {
                // Nothing leaves the machine.
                if (url.rfind("http://127.0.0.1:", 0) != 0) return Bytes();
                return FetchUrl(url, {.timeLimitSeconds = 20});
            };
            StartRun(env);
        };
        EventsTest::SetUp();
    }

    void TearDown() override {
        // A run still going would write into a window that is gone: keep
        // the window for it when the test failed before every run ended.
        if (ended() < static_cast<int>(focusAtStart.size())) (void)window.release();
    }

    std::string Page() const {
        return "<!DOCTYPE html><html><head><title>热门照片</title></head><body>" + std::string(600, ' ') +
               "<img src=\"" + site.Url("/pics/big.jpg") + "\">\n<a onclick=\"show('" +
               site.Url("/pics/small.jpg") + "')\">小图</a></body></html>";
    }

    QStringList lines() const { return window->输出框->toPlainText().split(QLatin1Char('\n')); }
    int ended() const { return static_cast<int>(lines().count(QStringLiteral("*分析线程退出"))); }

    // The entries of one whole run with the given filter setting.
    QStringList RunEntries(bool filterOn) const {
        const QString bigUrl = QString::fromStdString(site.Url("/pics/big.jpg"));
        const QString smallUrl = QString::fromStdString(site.Url("/pics/small.jpg"));
        return {"*分析线程启动",
                "*检查网络连接……",
                "*网络连接正常……",
                "*下载500px网页代码……（如果速度缓慢，请翻墙后使用）",
                "*开始解析网页代码",
                "*开始下载资源",
                "*下载：" + bigUrl,
                "*已收录此文件（大小：244KB）",
                "*下载：" + smallUrl,
                filterOn ? "*已删除此文件（原因：此文件小于200KB）" : "*已收录此文件（大小：97KB）",
                "*分析线程退出"};
    }

    TempFolder runsFolder{"kestrix-window-run"};
    const fs::path& runs = runsFolder.path();
    Bytes big, small;
    // Before the site, so the site's threads are gone before these are.
    std::mutex pageMutex;
    std::condition_variable pageArrived;
    int pageRequests = 0;
    fetchtest::RecordingServer site;
};

TEST_F(WindowRunTest, PastedAddressAndStartButtonGiveTheLogAndThePictures) {
    // The box holds the hint and has the focus, as at start.
    QGuiApplication::clipboard()->setText(QString::fromStdString(site.Url("/page")));
    QTest::keySequence(window->输入框, QKeySequence::Paste);
    ASSERT_EQ(window->输入框->text().toStdString(), site.Url("/page"));

    click(window->分析按钮);
    ASSERT_TRUE(ServeUntil([this] { return ended() == 1; }, 60000)) << window->输出框->toPlainText().toStdString();
    EXPECT_EQ(lines(), QStringList{""} + RunEntries(true));
    ASSERT_TRUE(fs::is_directory(runs / kFolderName));
    EXPECT_EQ(FilesIn(runs / kFolderName), (Files{{"1（大小：244KB）.jpg", big}}));

    // The filter turned off from its label applies to the next run, which
    // keeps the small picture too, in a folder of its own.
    click(window->过滤选择标签);
    click(window->分析按钮);
    ASSERT_TRUE(ServeUntil([this] { return ended() == 2; }, 60000)) << window->输出框->toPlainText().toStdString();
    EXPECT_EQ(lines(), QStringList{""} + RunEntries(true) + RunEntries(false));
    EXPECT_EQ(FilesIn(runs / (kFolderName + "（2）")),
              (Files{{"1（大小：244KB）.jpg", big}, {"2（大小：97KB）.jpg", small}}));
    EXPECT_EQ(FilesIn(runs / kFolderName).size(), 1u);
}

TEST_F(WindowRunTest, TwoQuickClicksStartTwoRunsWhoseWholeEntriesInterleave) {
    // The page is sent only once both runs have asked for it, so both are
    // going at the same time.
    site.http().Get("/both", [this](const httplib::Request&, httplib::Response& response) {
        std::unique_lock<std::mutex> lock(pageMutex);
        ++pageRequests;
        pageArrived.notify_all();
        pageArrived.wait_for(lock, std::chrono::seconds(30), [this] { return pageRequests >= 2; });
        response.set_content(Page(), "text/html");
    });
    window->输入框->setText(QString::fromStdString(site.Url("/both")));

    click(window->分析按钮);
    click(window->分析按钮);
    ASSERT_EQ(focusAtStart.size(), 2u);
    ASSERT_TRUE(ServeUntil([this] { return ended() == 2; }, 90000)) << window->输出框->toPlainText().toStdString();

    // Every line is one whole entry, and together they are the entries of
    // two runs.
    QStringList got = lines();
    ASSERT_EQ(got.takeFirst(), QString());
    QStringList expected = RunEntries(true) + RunEntries(true);
    QStringList sortedGot = got;
    std::sort(sortedGot.begin(), sortedGot.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sortedGot, expected);
    // The second run started before the first one ended.
    EXPECT_LT(got.lastIndexOf(QStringLiteral("*分析线程启动")), got.indexOf(QStringLiteral("*分析线程退出")));

    for (const Text& name : {kFolderName, kFolderName + "（2）"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(FilesIn(runs / name), (Files{{"1（大小：244KB）.jpg", big}}));
    }
}

}  // namespace
