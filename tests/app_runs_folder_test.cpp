// Where the window's runs put their folders: beside the program when it can
// be written, else in the user's Pictures folder, found even without HOME,
// and nowhere at all when the user has no home folder.
#include "app/runs_folder.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

// One table row: the home field of a password-database entry, and the Pictures folder expected
// from it.
struct HomeCase {
    const char* passwordHome;
    const char* pictures;  // with HOME unset or empty
};

// The first argument is empty, standing for HOME unset or empty, so the password-database home
// decides. A trailing slash is dropped and Pictures appended, so "/home/u/" gives
// "/home/u/Pictures". An empty home, or a root written as "/" or "//", gives an empty string.
TEST(PicturesFolder, WithoutHomeTheUsersEntryInThePasswordDatabaseCounts) {
    const HomeCase cases[] = {
        {"/home/u", "/home/u/Pictures"},
        {"/home/u/", "/home/u/Pictures"},
        {"/var/lib/用户", "/var/lib/用户/Pictures"},
        {"", ""},    // no home folder at all
        {"/", ""},   // not the file-system root either
        {"//", ""},
    };
    for (const HomeCase& c : cases) {
        SCOPED_TRACE(c.passwordHome);
        EXPECT_EQ(PicturesFolder(QByteArray(), QByteArray(c.passwordHome)), QString::fromUtf8(c.pictures));
    }
}

// Sets HOME (or removes it) for one test and puts it back.
class HomeVariable {
public:
    // Saves the old value, if any, for the destructor. A null value removes HOME.
    explicit HomeVariable(const char* value) {
        if (const char* old = std::getenv("HOME")) saved_ = old;
        if (value) setenv("HOME", value, 1);
        else unsetenv("HOME");
    }
    // Restores HOME, or removes it when it was unset before, so later tests see the process's
    // starting environment.
    ~HomeVariable() {
        if (saved_) setenv("HOME", saved_->c_str(), 1);
        else unsetenv("HOME");
    }

private:
    // Empty when HOME was not set at construction.
    std::optional<std::string> saved_;
};

// Uses the process's own environment: with HOME unset and with HOME empty, PicturesFolder() must
// fall back to the current user's password-database home.
TEST(PicturesFolder, ThisProcessWithoutHomeUsesThePasswordDatabase) {
    const passwd* entry = getpwuid(getuid());
    // With no entry or a root home there is no Pictures folder to expect, as the table above
    // shows.
    if (!entry || !entry->pw_dir || QDir(QString::fromUtf8(entry->pw_dir)).isRoot())
        GTEST_SKIP() << "this user has no home folder of its own";
    // cleanPath drops a trailing slash, matching the table's rule.
    const QString expected = QDir::cleanPath(QString::fromUtf8(entry->pw_dir)) + QStringLiteral("/Pictures");
    for (const char* home : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(home ? "HOME empty" : "HOME unset");
        const HomeVariable variable(home);
        EXPECT_EQ(PicturesFolder(), expected);
    }
    // A set HOME wins over the password database: the result must lie inside the temporary HOME.
    QTemporaryDir temp;
    const HomeVariable variable(temp.path().toUtf8().constData());
    EXPECT_TRUE(PicturesFolder().startsWith(temp.path() + QLatin1Char('/')));
}

struct FolderCase {
    const char* what;
    bool programFolderWritable;
};

// Each case ends by removing bin. The second case therefore finds no program folder and must get
// pictures/Kestrix, created by RunsFolder.
TEST(RunsFolder, BesideTheProgramElseInThePicturesFolder) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString program = temp.filePath(QStringLiteral("bin"));
    const QString pictures = temp.filePath(QStringLiteral("home/图片"));
    const FolderCase cases[] = {{"program folder writable", true}, {"program folder missing", false}};
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.programFolderWritable) QDir().mkpath(program);
        const fs::path got = RunsFolder(program, pictures);
        const QString expected = c.programFolderWritable ? program : pictures + QStringLiteral("/Kestrix");
        EXPECT_EQ(got, fs::path(expected.toStdString()));
        // The returned folder must exist afterwards.
        EXPECT_TRUE(fs::is_directory(got));
        QDir(program).removeRecursively();
    }
}

// Root skips, because permission bits do not stop root from writing.
TEST(RunsFolder, ReadOnlyProgramFolderFallsBackToThePicturesFolder) {
    if (geteuid() == 0) GTEST_SKIP() << "root can write into any folder";
    QTemporaryDir temp;
    const QString program = temp.filePath(QStringLiteral("bin"));
    QDir().mkpath(program);
    // Leaves read and search but no write. Full rights are restored right after the call so
    // QTemporaryDir can delete the folder.
    fs::permissions(program.toStdString(), fs::perms::owner_read | fs::perms::owner_exec);
    const fs::path got = RunsFolder(program, temp.filePath(QStringLiteral("Pictures")));
    fs::permissions(program.toStdString(), fs::perms::owner_all);
    EXPECT_EQ(got, fs::path(temp.filePath(QStringLiteral("Pictures/Kestrix")).toStdString()));
}

// The working folder is the empty temp folder during the call. An empty Pictures path must
// therefore not turn into a relative Kestrix there, nor into /Kestrix at the root.
TEST(RunsFolder, NoProgramFolderAndNoPicturesFolderGiveNoFolderAndMakeNothing) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const fs::path here = fs::current_path();
    fs::current_path(temp.path().toStdString());
    // Recorded first, so the last check only catches a /Kestrix made by this call.
    const bool rootHadOne = fs::exists("/Kestrix");
    const fs::path got = RunsFolder(temp.filePath(QStringLiteral("missing")), QString());
    fs::current_path(here);
    EXPECT_TRUE(got.empty()) << got;
    EXPECT_TRUE(fs::is_empty(temp.path().toStdString()));
    EXPECT_EQ(fs::exists("/Kestrix"), rootHadOne);
}

}  // namespace
