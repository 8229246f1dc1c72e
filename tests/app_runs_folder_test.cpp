// Where a run started from the window puts its folders when the program's
// own folder cannot take them: the user's Pictures folder, found even
// without HOME, and nowhere at all when the user has no home folder.
#include "app/main_window.h"
#include "app/quit_signals.h"
#include "app/run_starter.h"
#include "harvest/download_file.h"

#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

struct HomeCase {
    const char* passwordHome;
    const char* pictures;  // with HOME unset or empty
};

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
    explicit HomeVariable(const char* value) {
        if (const char* old = std::getenv("HOME")) saved_ = old;
        if (value) setenv("HOME", value, 1);
        else unsetenv("HOME");
    }
    ~HomeVariable() {
        if (saved_) setenv("HOME", saved_->c_str(), 1);
        else unsetenv("HOME");
    }

private:
    std::optional<std::string> saved_;
};

TEST(PicturesFolder, ThisProcessWithoutHomeUsesThePasswordDatabase) {
    const passwd* entry = getpwuid(getuid());
    if (!entry || !entry->pw_dir || QDir(QString::fromUtf8(entry->pw_dir)).isRoot())
        GTEST_SKIP() << "this user has no home folder of its own";
    const QString expected = QDir::cleanPath(QString::fromUtf8(entry->pw_dir)) + QStringLiteral("/Pictures");
    for (const char* home : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(home ? "HOME empty" : "HOME unset");
        const HomeVariable variable(home);
        EXPECT_EQ(PicturesFolder(), expected);
    }
    QTemporaryDir temp;
    const HomeVariable variable(temp.path().toUtf8().constData());
    EXPECT_TRUE(PicturesFolder().startsWith(temp.path() + QLatin1Char('/')));
}

TEST(RunsFolder, NoProgramFolderAndNoPicturesFolderGiveNoFolderAndMakeNothing) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const fs::path here = fs::current_path();
    fs::current_path(temp.path().toStdString());
    const bool rootHadOne = fs::exists("/Kestrix");
    const fs::path got = RunsFolder(temp.filePath(QStringLiteral("missing")), QString());
    fs::current_path(here);
    EXPECT_TRUE(got.empty()) << got;
    EXPECT_TRUE(fs::is_empty(temp.path().toStdString()));
    EXPECT_EQ(fs::exists("/Kestrix"), rootHadOne);
}

}  // namespace

namespace {

// Closing the window removes the files its runs were writing, and nothing
// else: not a kept picture, not a part file some other program made in the
// run folder; and no download makes a file afterwards.
TEST(RunFiles, FilesTheWindowsRunsWereWritingGoWhenItCloses) {
    QTemporaryDir temp;
    const std::filesystem::path run = temp.filePath(QStringLiteral("2021.3.3.14：5：3")).toStdString();
    std::filesystem::create_directory(run);
    std::ofstream(run / "1（大小：300KB）.jpg") << "kept";
    std::ofstream(run / "9.jpg.part") << "not made by a run";
    auto window = CreateMainWindow({});
    ASSERT_TRUE(window);
    const RunEnvironment env = WindowRunEnvironment(*window);
    ASSERT_EQ(env.partFiles, &window->partFiles);
    DownloadFile writing(run / "3.jpg.part", env.partFiles);
    DownloadFile waiting(run / "4.jpg.part", env.partFiles);
    ASSERT_TRUE(writing.ok() && waiting.ok());
    ASSERT_TRUE(waiting.Finish() && waiting.MoveTo(run / "4.jpg"));
    window->partFiles.Close();
    EXPECT_FALSE(std::filesystem::exists(run / "3.jpg.part"));
    EXPECT_FALSE(std::filesystem::exists(run / "4.jpg"));
    EXPECT_TRUE(std::filesystem::exists(run / "1（大小：300KB）.jpg"));
    EXPECT_TRUE(std::filesystem::exists(run / "9.jpg.part"));
    EXPECT_FALSE(DownloadFile(run / "5.jpg.part", env.partFiles).ok());
    EXPECT_FALSE(std::filesystem::exists(run / "5.jpg.part"));
}

// Ended from outside, the window program quits its event loop as when its
// window closes, so the same clean-up follows, and knows the signal for its
// exit status; afterwards the signal ends it as by default again.
TEST(QuitSignals, EachQuitsTheEventLoopAndIsRemembered) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal);
        QEventLoop loop;
        bool quit = false;
        QuitSignals watch([&] {
            quit = true;
            loop.quit();
        });
        EXPECT_EQ(watch.received(), 0);
        ::raise(signal);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);  // far beyond any wait
        loop.exec();
        EXPECT_TRUE(quit);
        EXPECT_EQ(watch.received(), signal);
    }
    struct sigaction now {};
    ::sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
