#include "app/window_events.h"

#include "app/options.h"
#include "app/run_starter.h"

#include <QDesktopServices>
#include <QMetaObject>
#include <QUrl>

namespace {

// The picture changes before the value, so a run never sees a value the
// box does not show yet.
void Toggle(PictureButton& box, std::atomic<int>& value, const WindowPictures& pictures) {
    if (value.load() == 1) {
        box.setNormalPicture(pictures.EmptyBoxPicture);
        value = 0;
    } else {
        box.setNormalPicture(pictures.TickedBoxPicture);
        value = 1;
    }
}

void ToggleFilter(MainWindow& w) { Toggle(*w.过滤选择框, FilterOn, w.pictures()); }
void ToggleCompat(MainWindow& w) { Toggle(*w.提高兼容性选择框, CompatOn, w.pictures()); }

// A press empties the box only while it holds exactly the hint; the caret
// is then placed by the box's own press handling.
void ClearHint(InputBox& box) {
    if (box.text().toStdString() == kHintText) box.setText(QString());
}

// Whatever is typed or pasted while the hint is there stays alone in the
// box. Setting the text raises this once more, which then finds no hint.
void RemoveHint(InputBox& box) {
    const Text text = box.text().toStdString();
    if (Find(text, kHintText) == -1) return;
    box.setText(QString::fromStdString(ReplaceAll(text, kHintText, Text())));
}

void SetStartState(MainWindow& w) {
    FilterOn = 1;
    CompatOn = 0;
    w.过滤选择框->setNormalPicture(w.pictures().TickedBoxPicture);
    w.提高兼容性选择框->setNormalPicture(w.pictures().EmptyBoxPicture);
}

void ConnectHandlers(MainWindow& w, const WindowActions& actions) {
    MainWindow* const window = &w;

    QObject::connect(w.过滤选择框, &QAbstractButton::clicked, window, [window] { ToggleFilter(*window); });
    QObject::connect(w.过滤选择标签, &TransparentLabel::leftPressed, window, [window] { ToggleFilter(*window); });
    QObject::connect(w.提高兼容性选择框, &QAbstractButton::clicked, window, [window] { ToggleCompat(*window); });
    QObject::connect(w.提高兼容性选择标签, &TransparentLabel::leftPressed, window,
                     [window] { ToggleCompat(*window); });

    InputBox* const input = w.输入框;
    QObject::connect(input, &InputBox::leftPressed, window, [input] { ClearHint(*input); });
    QObject::connect(input, &QLineEdit::textChanged, window, [input] { RemoveHint(*input); });

    QObject::connect(input, &InputBox::focusEntered, w.图片框1, &QWidget::show);
    QObject::connect(input, &InputBox::focusLeft, w.图片框1, &QWidget::hide);
    QObject::connect(w.输出框, &LogBox::focusEntered, w.图片框2, &QWidget::show);
    QObject::connect(w.输出框, &LogBox::focusLeft, w.图片框2, &QWidget::hide);

    const auto open = actions.open;
    const QString home = QString::fromLatin1(HomePageAddress);
    QObject::connect(w.首页按钮, &QAbstractButton::clicked, window, [open, home] { open(home + '/'); });
    QObject::connect(w.首页链接, &TransparentLabel::leftReleased, window, [open, home] { open(home + '/'); });
    QObject::connect(w.图形按钮2, &QAbstractButton::clicked, window, [open, home] { open(home); });
    QObject::connect(w.图形按钮1, &QAbstractButton::clicked, window,
                     [open] { open(QString::fromLatin1(PopularPageAddress)); });

    // Closed once this click has been handled, not inside it.
    QObject::connect(w.退出按钮, &QAbstractButton::clicked, window,
                     [window] { QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection); });

    // Nothing is checked first: the run tests the address itself, and runs
    // may overlap. Enter in 输入框 is left unconnected on purpose.
    QObject::connect(w.分析按钮, &QAbstractButton::clicked, window, [window, start = actions.startRun] {
        start(*window);
        window->输出框->setFocus(Qt::OtherFocusReason);
    });
}

}  // namespace

void OpenInBrowser(const QString& address) { QDesktopServices::openUrl(QUrl(address)); }

void StartWindowRun(MainWindow& window) { StartRun(WindowRunEnvironment(window)); }

WindowCreated WindowEvents(WindowActions actions) {
    return [actions = std::move(actions)](MainWindow& w) {
        SetStartState(w);
        ConnectHandlers(w, actions);
    };
}
