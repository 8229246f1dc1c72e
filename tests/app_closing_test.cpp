// How the window program ends: closing the window removes what its runs
// were writing, and the signals that end it from outside quit it the same
// way.
#include "app/main_window.h"
#include "app/quit_signals.h"
#include "app/run_starter.h"
#include "harvest/download_file.h"

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>

namespace {

// Closing the window removes the files its runs were writing, and nothing
// else: not a kept picture, not a part file some other program made in the
// run folder; and no download makes a file afterwards.
TEST(ClosingTheWindow, RemovesTheFilesItsRunsWereWritingAndNothingElse) {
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
