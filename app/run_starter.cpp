#include "app/run_starter.h"

#include "app/main_window.h"
#include "app/options.h"
#include "app/run_log.h"
#include "fetch/fetch_stream.h"
#include "fetch/fetch_url.h"
#include "fetch/rendered_page.h"
#include "harvest/analysis_thread.h"
#include "harvest/entry_text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QStandardPaths>
#include <QThread>

#include <pwd.h>
#include <unistd.h>

#include <system_error>
#include <thread>
#include <vector>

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

// This user's home folder in the password database, empty when it has none.
QByteArray PasswordHome() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return QByteArray();
    return QByteArray(found->pw_dir);
}

}  // namespace

std::filesystem::path RunsFolder(const QString& programFolder, const QString& picturesFolder) {
    const QFileInfo program(programFolder);
    if (program.isDir() && program.isWritable()) return LocalPath(programFolder);
    if (picturesFolder.isEmpty()) return {};
    const QString fallback = picturesFolder + QStringLiteral("/Kestrix");
    QDir().mkpath(fallback);
    return LocalPath(fallback);
}

std::filesystem::path RunsFolder() {
    return RunsFolder(QCoreApplication::applicationDirPath(), PicturesFolder());
}

QString PicturesFolder(const QByteArray& homeVariable, const QByteArray& passwordHome) {
    // Qt finds the folder (user-dirs.dirs included) from HOME, and takes the
    // file-system root for a missing HOME: only a set HOME is left to it.
    if (!homeVariable.isEmpty()) return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    const QString home = QDir::cleanPath(QFile::decodeName(passwordHome));
    if (home.isEmpty() || QDir(home).isRoot()) return QString();
    return home + QStringLiteral("/Pictures");
}

QString PicturesFolder() {
    return PicturesFolder(qgetenv("HOME"), PasswordHome());
}

RunEnvironment WindowRunEnvironment(MainWindow& window) {
    RunEnvironment env;
    env.输入框 = [box = window.输入框] { return ReadBox(*box); };
    env.report = LogEntriesTo(LogLineTo(*window.输出框));
    env.partFiles = &window.partFiles;
    env.FilterOn = &FilterOn;
    env.CompatOn = &CompatOn;
    env.runsFolder = RunsFolder();
    env.localClock = ReadLocalClock;
    env.probeAddress = kProbeAddress;
    env.fetch = [](const Text& url) { return FetchWithFailure(url); };
    env.fetchPage = [](const Text& url, Text& finalAddress) {
        return FetchWithFailure(url, {.finalUrl = &finalAddress});
    };
    env.startDownload = [](const Text& url, BodySink sink) -> std::unique_ptr<RunningDownload> {
        return std::make_unique<DownloadOver<PendingFetch>>(StartFetch(url, FetchOptions(), std::move(sink)));
    };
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
