// The main window as the user meets it: where every control lies, picture
// buttons, moving the window, Esc, Tab and the focus.
#include "app/main_window.h"

#include <QApplication>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Before each test, a fresh main window is shown centred and waited on until active. handle is its
// QWindow, so the pointer helpers below send events at the window level.
class WindowTest : public testing::Test {
protected:
    void SetUp() override {
        window = CreateMainWindow({});
        ASSERT_TRUE(window);
        window->showCentred();
        // Active rather than only exposed, because the focus checks and key clicks need the window
        // to hold keyboard focus.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        handle = window->windowHandle();
    }

    // Mouse events go through the window, so each lands on whatever
    // control lies at that point, as a real pointer's would.
    void move(QPoint at) { QTest::mouseMove(handle, at); }
    // Points are in window coordinates.
    void press(QPoint at) { QTest::mousePress(handle, Qt::LeftButton, {}, at); }
    void release(QPoint at) { QTest::mouseRelease(handle, Qt::LeftButton, {}, at); }

    std::unique_ptr<MainWindow> window;
    QWindow* handle = nullptr;
};

// name is the object name findChild looks up, geometry is relative to the window, and shown is the
// expected visibility.
struct ControlPlace {
    const char* name;
    QRect geometry;
    bool shown;
};

// The control table, from the top of the stacking order down.
const ControlPlace kControls[] = {
    {"图形按钮1", {275, 493, 49, 11}, true},
    {"过滤选择标签", {360, 487, 120, 20}, true},
    {"提高兼容性选择标签", {497, 487, 151, 20}, true},
    {"提高兼容性选择框", {485, 489, 17, 17}, true},
    {"过滤选择框", {342, 489, 17, 17}, true},
    {"首页链接", {56, 8, 200, 40}, true},
    {"输出框", {203, 218, 442, 235}, true},
    {"输入框", {203, 168, 442, 19}, true},
    {"图片框2", {192, 207, 466, 261}, false},
    {"图片框1", {196, 158, 459, 39}, false},
    {"退出按钮", {652, 1, 87, 53}, true},
    {"首页按钮", {472, 1, 90, 53}, true},
    {"图形按钮2", {562, 1, 90, 53}, true},
    {"分析按钮", {199, 483, 71, 26}, true},
};

// Both sides of each comparison are turned into RGB32, so only pixels are compared.
QImage Grab(QWidget* widget) { return widget->grab().toImage().convertToFormat(QImage::Format_RGB32); }
// Crops the picture to width × height, the control's size, so it can be compared with a grab of
// that control.
QImage Plain(const QPixmap& picture, int width, int height) {
    return picture.toImage().copy(0, 0, width, height).convertToFormat(QImage::Format_RGB32);
}

// The size is fixed at 851 × 608 and centred on the primary screen; on a 1280 × 1024 screen that
// puts the window at (214, 208).
TEST_F(WindowTest, WindowIsFixedFramelessAndCentredOnThePrimaryScreen) {
    EXPECT_EQ(window->size(), QSize(851, 608));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags & Qt::FramelessWindowHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Kestrix"));
    EXPECT_FALSE(window->windowIcon().isNull());

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(window->pos(), QPoint(screen.left() + (screen.width() - 851) / 2,
                                    screen.top() + (screen.height() - 608) / 2));
}

// Checks every control's geometry, visibility and enabled state, and that the window's widget
// children from the top down are exactly kControls in order. (499, 495) lies both in 提高兼容性选择标签 (x
// 497 to 647) and in 提高兼容性选择框 (x 485 to 501); the label comes earlier in kControls, so it is above
// and must be the one childAt returns.
TEST_F(WindowTest, ControlsLieAtTheirPlacesInTheirStackingOrder) {
    std::vector<QWidget*> expectedFromTop;
    for (const ControlPlace& control : kControls) {
        SCOPED_TRACE(control.name);
        auto* widget = window->findChild<QWidget*>(QString::fromUtf8(control.name));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), control.geometry);
        EXPECT_EQ(widget->isVisible(), control.shown);
        EXPECT_TRUE(widget->isEnabled());
        expectedFromTop.push_back(widget);
    }
    // Qt keeps sibling widgets from the bottom of the stack to the top.
    std::vector<QWidget*> fromTop;
    // Inserting each at the front turns that order top-first; children that are not widgets are
    // skipped.
    for (QObject* child : window->children())
        if (auto* widget = qobject_cast<QWidget*>(child)) fromTop.insert(fromTop.begin(), widget);
    EXPECT_EQ(fromTop, expectedFromTop);

    // Where two controls overlap, the upper one takes the pointer.
    EXPECT_EQ(window->childAt(499, 495), window->提高兼容性选择标签);
    // Only the link shows a pointing hand; the window itself keeps the arrow.
    EXPECT_EQ(window->首页链接->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(WindowTest, StartsWithTheHintTextAndTheFocusInTheInputBox) {
    // The hint text begins with a space; the UTF-8 comparison pins its exact bytes.
    EXPECT_EQ(window->输入框->text(), QStringLiteral(" 请输入URL……"));
    EXPECT_EQ(window->输入框->text().toUtf8(), QByteArray(" 请输入URL……"));
    EXPECT_TRUE(window->输出框->toPlainText().isEmpty());
    EXPECT_EQ(QApplication::focusWidget(), window->输入框);
}

// The hook must run once, with every control built and the window not yet shown. A picture set
// inside the hook must be what the control shows afterwards.
TEST(WindowCreated, HookRunsOnceWithEveryControlBeforeTheWindowShows) {
    int calls = 0;
    QPixmap ticked;
    auto window = CreateMainWindow([&](MainWindow& w) {
        ++calls;
        EXPECT_FALSE(w.isVisible());
        ASSERT_NE(w.分析按钮, nullptr);
        // Kept here so the grab after creation can be compared with it.
        ticked = w.pictures().TickedBoxPicture;
        w.过滤选择框->setNormalPicture(ticked);
    });
    ASSERT_TRUE(window);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Grab(window->过滤选择框), Plain(ticked, 17, 17));
}

// Takes the button through hover, press, release, drag off and back, and release on a neighbour,
// checking its state, shown picture and click count at each step.
TEST_F(WindowTest, AnalyseButtonShowsHoverPictureOnlyWhileThePointerRestsOnIt) {
    PictureButton* button = window->分析按钮;
    const QImage normal = Plain(window->pictures().start, 71, 26);
    const QImage hover = Plain(window->pictures().startHover, 71, 26);
    ASSERT_NE(normal, hover);
    QSignalSpy clicks(button, &QAbstractButton::clicked);
    const QPoint centre = button->geometry().center();

    // (100, 590) lies below every control in kControls, so the pointer rests on the background.
    move(QPoint(100, 590));
    EXPECT_EQ(Grab(button), normal);
    move(centre);
    EXPECT_EQ(button->state(), PictureButton::State::Hover);
    EXPECT_EQ(Grab(button), hover);

    press(centre);  // no pressed picture: the normal one shows while held
    EXPECT_EQ(button->state(), PictureButton::State::Pressed);
    EXPECT_EQ(Grab(button), normal);
    EXPECT_EQ(clicks.count(), 0);
    release(centre);
    // The click is counted on release over the button, not on the press.
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(button->state(), PictureButton::State::Normal);

    // One pixel off the centre is still on the button, and the hover picture is back after the
    // click.
    move(centre + QPoint(1, 0));
    EXPECT_EQ(Grab(button), hover);
    move(QPoint(100, 590));
    EXPECT_EQ(Grab(button), normal);

    // Pressed and dragged off: normal at once, although the button keeps
    // the pointer; back over it, pressed again; released elsewhere: normal
    // and no click.
    press(centre);
    move(QPoint(100, 590));
    // The state is Normal as soon as the pointer leaves, though the press is still held.
    EXPECT_EQ(button->state(), PictureButton::State::Normal);
    EXPECT_EQ(Grab(button), normal);
    move(centre);
    EXPECT_EQ(button->state(), PictureButton::State::Pressed);
    EXPECT_EQ(Grab(button), normal);
    move(QPoint(100, 590));
    // Released off the button: the click count stays at 1.
    release(QPoint(100, 590));
    EXPECT_EQ(button->state(), PictureButton::State::Normal);
    EXPECT_EQ(Grab(button), normal);
    EXPECT_EQ(clicks.count(), 1);

    // Dragged off onto a neighbouring control and released there.
    press(centre);
    // 图形按钮1 starts at x 275, 5 pixels right of 分析按钮, which ends at 270.
    move(window->图形按钮1->geometry().center());
    EXPECT_EQ(Grab(button), normal);
    release(window->图形按钮1->geometry().center());
    EXPECT_EQ(button->state(), PictureButton::State::Normal);
    // A release over another control is no click on this one.
    EXPECT_EQ(clicks.count(), 1);
}

// The grab right after each setNormalPicture shows the new picture, first ticked and then empty,
// with no further event served in between.
TEST_F(WindowTest, ReplacedNormalPictureShowsAtOnce) {
    PictureButton* box = window->过滤选择框;
    box->setNormalPicture(window->pictures().TickedBoxPicture);
    EXPECT_EQ(Grab(box), Plain(window->pictures().TickedBoxPicture, 17, 17));
    box->setNormalPicture(window->pictures().EmptyBoxPicture);
    EXPECT_EQ(Grab(box), Plain(window->pictures().EmptyBoxPicture, 17, 17));
}

// One double click must give two clicked signals, one for each press and release.
TEST_F(WindowTest, DoubleClickOnAPictureButtonIsTwoClicks) {
    QSignalSpy clicks(window->过滤选择框, &QAbstractButton::clicked);
    QTest::mouseDClick(handle, Qt::LeftButton, {}, window->过滤选择框->geometry().center());
    EXPECT_EQ(clicks.count(), 2);
}

// press is in window coordinates, showFrames sets both picture boxes' visibility for the case, and
// moves says whether the drag must move the window.
struct DragCase {
    const char* where;
    QPoint press;
    bool showFrames;
    bool moves;
};

// Each case presses, moves by step and releases. The window must move by exactly that step from
// the background or a shown picture box, and not at all from a control. For example, (195, 300)
// lies on 图片框2 (x 192 to 657) but left of 输出框, which starts at x 203.
TEST_F(WindowTest, DraggingMovesTheWindowOnlyFromTheBackgroundOrAShownPictureBox) {
    const DragCase cases[] = {
        {"yellow backdrop", {30, 300}, false, true},
        {"white panel", {100, 400}, false, true},
        {"top band", {300, 30}, false, true},
        {"shown frame of 输出框", {195, 300}, true, true},
        {"shown frame of 输入框", {650, 177}, true, true},
        {"过滤选择标签", {400, 495}, false, false},
        {"首页链接", {150, 20}, false, false},
        {"输出框", {400, 300}, false, false},
        {"分析按钮", {230, 495}, false, false},
    };
    const QPoint step(40, 25);
    for (const DragCase& c : cases) {
        SCOPED_TRACE(c.where);
        // Both frames are hidden in kControls; they are shown only for the two frame cases, so the
        // press lands on them there.
        window->图片框1->setVisible(c.showFrames);
        window->图片框2->setVisible(c.showFrames);
        // A moving case then expects before + (40, 25).
        const QPoint before = window->pos();
        // The pointer stays where it is on the screen while the window
        // moves under it, so it is released where it was moved to.
        const QPoint target = window->mapToGlobal(c.press + step);
        press(c.press);
        move(c.press + step);
        // The release point is turned back from screen coordinates, because after the move the
        // window lies (40, 25) further on.
        release(window->mapFromGlobal(target));
        EXPECT_EQ(window->pos(), c.moves ? before + step : before);
    }
}

// Esc from either edit box must hide the window.
TEST_F(WindowTest, EscClosesTheWindowFromEitherEditBox) {
    for (QWidget* box : {static_cast<QWidget*>(window->输出框), static_cast<QWidget*>(window->输入框)}) {
        SCOPED_TRACE(box->objectName().toStdString());
        // Shows the window again, because the previous case's Esc hid it.
        window->showCentred();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Escape);
        EXPECT_FALSE(window->isVisible());
    }
}

// Tab alternates focus between 输入框 and 输出框 only, and in the log box it moves focus rather than
// inserting a tab.
TEST_F(WindowTest, TabMovesBetweenTheTwoEditBoxesOnly) {
    window->输入框->setFocus();
    QTest::keyClick(window->输入框, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window->输出框);
    QTest::keyClick(window->输出框, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window->输入框);
    EXPECT_TRUE(window->输出框->toPlainText().isEmpty());  // no tab typed into the log
}

// Focus left in 输出框 must return there, not to the starting 输入框, after another window takes
// activation and gives it back.
TEST_F(WindowTest, FocusReturnsToTheEditBoxThatHadItWhenTheWindowIsActivatedAgain) {
    window->输出框->setFocus();
    // A second top-level widget that takes activation away from the main window.
    QWidget other;
    other.setGeometry(10, 10, 100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_FALSE(window->isActiveWindow());

    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    EXPECT_EQ(QApplication::focusWidget(), window->输出框);
}

// 300 'a's must wrap to more than one line and 200 line breaks overflow the height, yet neither
// scroll bar may show; the box stays editable.
TEST_F(WindowTest, LogBoxWrapsLongLinesAndNeverShowsScrollBars) {
    LogBox* log = window->输出框;
    log->setPlainText(QString(300, QLatin1Char('a')) + QString(200, QLatin1Char('\n')));
    // Lets layout run before the lines are counted.
    QApplication::processEvents();
    EXPECT_GT(log->document()->firstBlock().layout()->lineCount(), 1);
    EXPECT_FALSE(log->verticalScrollBar()->isVisible());
    EXPECT_FALSE(log->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(log->isReadOnly());

    // All 500 characters must be kept.
    window->输入框->setText(QString(500, QLatin1Char('b')));
    EXPECT_EQ(window->输入框->text().size(), 500);  // no length limit of its own
}

// With focus, the selection is drawn in the active Highlight colour. Once focus moves away the
// selection still exists, but no pixel of that colour may be drawn.
TEST_F(WindowTest, SelectionDoesNotShowWhileTheLogBoxHasNoFocus) {
    LogBox* log = window->输出框;
    log->setPlainText(QStringLiteral("第一行\nsecond line"));
    log->setFocus();
    log->selectAll();
    const QColor highlight = log->palette().color(QPalette::Active, QPalette::Highlight);
    // True when any pixel of a grab has exactly the highlight colour.
    auto highlighted = [&] {
        const QImage image = Grab(log);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == highlight) return true;
        return false;
    };
    EXPECT_TRUE(highlighted());
    window->输入框->setFocus();
    EXPECT_TRUE(log->textCursor().hasSelection());
    EXPECT_FALSE(highlighted());
}

}  // namespace
