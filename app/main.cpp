// Start-up: build the window, show it, run the event loop, and end the
// process the moment the window is gone.
#include "app/fatal_message.h"
#include "app/main_window.h"
#include "app/quit_signals.h"
#include "app/window_events.h"
#include "common/fatal.h"
#include "render/rendered_page.h"

#include <QApplication>
#include <QMessageBox>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr char kStartFailed[] = "启动窗口载入失败。";

void SetProgramMetadata() {
    QCoreApplication::setApplicationName(QStringLiteral("Kestrix"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Kestrix"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTRIX_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("kestrix"));
}

QtMessageHandler toolkitHandler = nullptr;

// The toolkit's only fatal error while the application is made is that no
// window system could be reached (no display, for example). It would
// abort; the program ends as for any window that cannot be made instead.
// Without a window system no message box can show: standard error it is.
void TellNoWindowSystem(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) return toolkitHandler(type, context, message);
    std::fprintf(stderr, "kestrix: %s No window system could be reached (is DISPLAY set?).\n", kStartFailed);
    std::fflush(nullptr);
    std::_Exit(-1);
}

std::unique_ptr<QApplication> MakeApplication(int& argc, char** argv) {
    toolkitHandler = qInstallMessageHandler(&TellNoWindowSystem);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(toolkitHandler);
    return app;
}

}  // namespace

int main(int argc, char** argv) {
    const std::unique_ptr<QApplication> app = MakeApplication(argc, argv);
    SetProgramMetadata();
    SetFatalHandler(&ShowFatalMessage);
    // Past the file size limit (ulimit -f) a write fails, and the file is
    // reported not saved, instead of the program being killed.
    std::signal(SIGXFSZ, SIG_IGN);

    Text error;
    std::unique_ptr<MainWindow> window = CreateMainWindow(WindowEvents(), &error);
    if (!window) {
        // Which picture failed, for a report.
        QMessageBox::critical(nullptr, QStringLiteral("Kestrix"),
                              QString::fromUtf8(kStartFailed) + QStringLiteral("\n") + QString::fromStdString(error));
        return -1;
    }
    QGuiApplication::setWindowIcon(window->windowIcon());
    window->showCentred();
    // Ended from outside, the program ends as when its window is closed.
    const QuitSignals quitSignals([] { QCoreApplication::quit(); });
    app->exec();
    // What the runs leave half done goes with them: no download makes a file
    // from here on, those made are removed, and browsers still rendering a
    // page end, their profiles removed.
    window->partFiles.Close();
    EndAllRenderings();

    // Runs still going and their fetch workers end with the process where
    // they stand: nothing may wait for them, and no destructor may pull the
    // window or the libraries from under them.
    std::fflush(nullptr);
    std::_Exit(quitSignals.received() == 0 ? 0 : 128 + quitSignals.received());
}
