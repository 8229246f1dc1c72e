// The real window program started where no window system can be reached:
// it says so on standard error and ends with exit code -1, not with the
// toolkit's abort.
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Ended {
    bool exited = false;
    int status = -1;
    std::string err;
};

// Runs the program under `environment` (an env(1) argument list), with
// every display variable taken away first.
Ended RunWithout(const std::string& environment) {
    TempFolder folder("kestrix-no-display");
    const std::string errFile = (folder.path() / "err").string();
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE " +
                                environment + " timeout -s KILL 30 " KESTRIX_PROGRAM " </dev/null >/dev/null 2>" +
                                errFile;
    const int raw = std::system(command.c_str());
    Ended ended;
    ended.exited = raw != -1 && WIFEXITED(raw);
    ended.status = ended.exited ? WEXITSTATUS(raw) : -1;
    std::ifstream in(errFile);
    std::stringstream text;
    text << in.rdbuf();
    ended.err = text.str();
    return ended;
}

// A display number no X server listens on.
std::string UnservedDisplay() {
    for (int n = 871;; ++n)
        if (!std::ifstream("/tmp/.X11-unix/X" + std::to_string(n))) return ":" + std::to_string(n);
}

TEST(NoWindowSystem, TheProgramSaysSoAndEndsWithMinusOne) {
    const struct {
        const char* what;
        std::string environment;
    } cases[] = {
        {"no display variable, the toolkit's own choice", ""},
        {"the X platform asked for, a display nobody serves", "QT_QPA_PLATFORM=xcb DISPLAY=" + UnservedDisplay()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Ended ended = RunWithout(c.environment);
        EXPECT_TRUE(ended.exited) << "ended by a signal (an abort is 134 from a shell)";
        EXPECT_EQ(ended.status, 255);
        EXPECT_NE(ended.err.find("kestrix: 启动窗口载入失败。"), std::string::npos) << ended.err;
    }
}

}  // namespace
