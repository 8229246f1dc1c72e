// kestrix-get [options] URL...: the window's run from a shell.
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli/interrupt.h"
#include "cli/options.h"
#include "cli/single_run.h"
#include "fetch/fetch_url.h"
#include "harvest/download_file.h"
#include "render/rendered_page.h"

namespace {

constexpr double kAbandonedWorkersWait = 2;

}  // namespace

int main(int argc, char** argv) {
    const ParsedOptions parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    CliOptions o = parsed.options;
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "kestrix-get: %s\nTry 'kestrix-get --help'.\n", parsed.error.c_str());
        return 2;
    }
    if (o.help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (o.version) {
        std::fputs(VersionText().c_str(), stdout);
        return 0;
    }
    std::error_code error;
    if (!std::filesystem::is_directory(o.runsFolder, error)) {
        std::fprintf(stderr, "kestrix-get: -d: no such folder: %s\n", o.runsFolder.c_str());
        return 2;
    }

    // A browser's command line can be read by every user of the machine.
    if (o.render && ProxyHasCredentials(o.proxy)) {
        std::fputs("kestrix-get: the proxy's user name and password would show on the browser's command "
                   "line: pages are not rendered\n",
                   stderr);
        o.render = false;
    }

    PartFiles files;
    InterruptWatch interrupts(files);
    // Past the file size limit (ulimit -f) a write fails, and the file is
    // reported not saved, instead of the program being killed.
    std::signal(SIGXFSZ, SIG_IGN);
    RunStreams streams;
    streams.progress = isatty(fileno(stderr)) != 0;
    streams.partFiles = &files;
    bool allSucceeded = true;
    for (const Text& url : o.urls)
        if (!SingleRun(o, url, streams).Succeeded()) allSucceeded = false;
    // A fetch given up at its limit leaves a worker that ends soon after;
    // it must not be inside the internet libraries while exit() tears them
    // down. One that has not ended after a moment must not keep the program
    // either: then it ends without the exit handlers, its output flushed.
    const int status = allSucceeded ? 0 : 1;
    if (!JoinAbandonedWorkersFor(kAbandonedWorkersWait)) {
        std::cout.flush();
        std::fflush(nullptr);
        _exit(status);
    }
    return status;
}
