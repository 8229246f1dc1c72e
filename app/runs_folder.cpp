#include "app/runs_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace {

std::filesystem::path LocalPath(const QString& folder) {
    return std::filesystem::path(QDir::toNativeSeparators(folder).toStdString());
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
