#include "app/run_starter.h"

#include "app/main_window.h"
#include "app/options.h"
#include "app/run_log.h"
#include "fetch/fetch_url.h"
#include "fetch/rendered_page.h"
#include "harvest/analysis_thread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QStandardPaths>
#include <QThread>

#include <system_error>
#include <thread>

namespace {

std::filesystem::path LocalPath(const QString& folder) {
    return std::filesystem::path(QDir::toNativeSeparators(folder).toStdString());
}

// The box belongs to the window's thread: another thread asks that thread
// for the text and waits for the answer.
Text ReadBox(QLineEdit& box) {
    if (QThread::currentThread() == box.thread()) return box.text().toStdString();
    Text text;
    QMetaObject::invokeMethod(
        &box, [&box, &text] { text = box.text().toStdString(); }, Qt::BlockingQueuedConnection);
    return text;
}

}  // namespace

std::filesystem::path RunsFolder(const QString& programFolder, const QString& picturesFolder) {
    const QFileInfo program(programFolder);
    if (program.isDir() && program.isWritable()) return LocalPath(programFolder);
    const QString fallback = picturesFolder + QStringLiteral("/Kestrix");
    QDir().mkpath(fallback);
    return LocalPath(fallback);
}

std::filesystem::path RunsFolder() {
    return RunsFolder(QCoreApplication::applicationDirPath(),
                      QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
}

RunEnvironment WindowRunEnvironment(MainWindow& window) {
    RunEnvironment env;
    env.输入框 = [box = window.输入框] { return ReadBox(*box); };
    env.report = LogEntriesTo(LogLineTo(*window.输出框));
    env.FilterOn = &FilterOn;
    env.CompatOn = &CompatOn;
    env.runsFolder = RunsFolder();
    env.localClock = ReadLocalClock;
    env.probeAddress = kProbeAddress;
    env.fetch = [](const Text& url) { return FetchUrl(url); };
    env.startRender = [](const Text& page) { return StartRendering(page); };
    return env;
}

void StartRun(const RunEnvironment& env) {
    try {
        std::thread([env] { AnalysisThread(env); }).detach();
    } catch (const std::system_error&) {
        // No thread, no run: the press simply does nothing.
    }
}
