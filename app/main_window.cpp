/*
 * Builds the program's frameless window. The constructor sets its title, icon, fixed size and
 * font, makes the fourteen controls at fixed positions, orders their stacking and binds Esc to
 * close. Only then does it pass the finished window to the `created` callback. Each paint tiles
 * the background picture over the whole window. A left press on the window itself drags it,
 * through the window system when it can, else by following the pointer. CreateMainWindow loads the
 * pictures first and makes no window when they fail.
 */
#include "app/main_window.h"

#include <QGuiApplication>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QWindow>

namespace {

// Returns the control it was given, so one expression can make, name, place and store a control.
template <typename Control>
Control* Place(Control* control, const char* name, int left, int top, int width, int height) {
    control->setObjectName(QString::fromUtf8(name));
    control->setGeometry(left, top, width, height);
    return control;
}

PictureButton* MakeButton(QWidget* parent, const QPixmap& normal, const QPixmap& hover) {
    auto* button = new PictureButton(parent);
    button->setNormalPicture(normal);
    button->setHoverPicture(hover);
    return button;
}

}  // namespace

MainWindow::MainWindow(WindowPictures pictures, const WindowCreated& created)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint),
      pictures_(std::move(pictures)) {
    setWindowTitle(QStringLiteral("Kestrix"));
    setWindowIcon(QIcon(pictures_.icon));
    setFixedSize(kWidth, kHeight);
    // The window keeps this position when showCentred finds no primary screen.
    move(50, 50);
    setFont(WindowFont());
    // The window itself never takes the keyboard focus; keys go to its controls, and Esc reaches
    // the window through its shortcut.
    setFocusPolicy(Qt::NoFocus);

    buildControls();
    stackControls();

    // Esc closes the window whichever control has the focus.
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    esc->setContext(Qt::WindowShortcut);
    connect(esc, &QShortcut::activated, this, &QWidget::close);

    // The callback sees every control already built and stacked, and the window not yet shown.
    if (created) created(*this);
}

void MainWindow::buildControls() {
    const WindowPictures& p = pictures_;
    // Each Place takes left, top, width and height in window pixels. The same name is also set as
    // the object name.
    图形按钮1 = Place(MakeButton(this, p.popularLink, p.popularLinkHover), "图形按钮1", 275, 493, 49, 11);
    过滤选择标签 = Place(new TransparentLabel(this), "过滤选择标签", 360, 487, 120, 20);
    提高兼容性选择标签 = Place(new TransparentLabel(this), "提高兼容性选择标签", 497, 487, 151, 20);
    提高兼容性选择框 = Place(new PictureButton(this), "提高兼容性选择框", 485, 489, 17, 17);
    过滤选择框 = Place(new PictureButton(this), "过滤选择框", 342, 489, 17, 17);
    首页链接 = Place(new TransparentLabel(this), "首页链接", 56, 8, 200, 40);
    首页链接->setCursor(Qt::PointingHandCursor);
    输出框 = Place(new LogBox(this), "输出框", 203, 218, 442, 235);
    输入框 = Place(new InputBox(this), "输入框", 203, 168, 442, 19);
    输入框->setText(QString::fromUtf8(kHintText));
    图片框2 = Place(new PictureBox(p.logFrame, this), "图片框2", 192, 207, 466, 261);
    图片框1 = Place(new PictureBox(p.inputFrame, this), "图片框1", 196, 158, 459, 39);
    // The two frame pictures start hidden; the window's events may show them later.
    图片框2->hide();
    图片框1->hide();
    退出按钮 = Place(MakeButton(this, p.exit, p.exitHover), "退出按钮", 652, 1, 87, 53);
    首页按钮 = Place(MakeButton(this, p.home, p.homeHover), "首页按钮", 472, 1, 90, 53);
    图形按钮2 = Place(MakeButton(this, p.help, p.helpHover), "图形按钮2", 562, 1, 90, 53);
    分析按钮 = Place(MakeButton(this, p.start, p.startHover), "分析按钮", 199, 483, 71, 26);
    // The two edit boxes are the only tab stops.
    QWidget::setTabOrder(输入框, 输出框);
}

// Each control lies above every one built after it: raising them from the
// last to the first leaves the first on top.
void MainWindow::stackControls() {
    QWidget* const fromTop[] = {图形按钮1, 过滤选择标签, 提高兼容性选择标签, 提高兼容性选择框, 过滤选择框,
                                首页链接,  输出框,       输入框,             图片框2,           图片框1,
                                退出按钮,  首页按钮,     图形按钮2,          分析按钮};
    // Raising in reverse leaves 图形按钮1, raised last, on top. Changing the array order changes which
    // control covers which where they overlap.
    for (auto it = std::rbegin(fromTop); it != std::rend(fromTop); ++it) (*it)->raise();
}

void MainWindow::showCentred() {
    // With no primary screen the window stays where the constructor put it.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // For example, a 1920 × 1080 screen at 0,0 gives (1920 − 851) / 2 = 534 and (1080 − 608) /
        // 2 = 236, with integer division dropping the half pixel.
        move(area.left() + (area.width() - kWidth) / 2, area.top() + (area.height() - kHeight) / 2);
    }
    输入框->setFocus(Qt::OtherFocusReason);
    show();
    raise();
    activateWindow();
}

void MainWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawTiledPixmap(rect(), pictures_.background);
}

// A left press on the background (or on a shown picture box, which lets
// presses through) moves the window as a title bar would.
void MainWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // The pointer's offset from the window's top-left corner, so a window moved by hand keeps the
    // same point under the pointer.
    pressOffset_ = event->globalPosition().toPoint() - pos();
    QWindow* handle = windowHandle();
    // When the window system takes over the move, nothing more is done here. When it refuses,
    // mouseMoveEvent moves the window itself.
    followingPointer_ = !(handle && handle->startSystemMove());
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
    // The move happens only while the left button is still held.
    if (followingPointer_ && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - pressOffset_);
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) followingPointer_ = false;
}

std::unique_ptr<MainWindow> CreateMainWindow(const WindowCreated& created, Text* error) {
    std::optional<WindowPictures> pictures = LoadWindowPictures(error);
    // LoadWindowPictures has already written the reason into `error`.
    if (!pictures) return nullptr;
    return std::make_unique<MainWindow>(std::move(*pictures), created);
}
