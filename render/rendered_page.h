// A page as a browser shows it once its scripts have run: the DOM that a
// headless Chromium prints, from a process of its own under a time limit
// and a memory limit. The browser runs beside the caller; its answer is
// taken when needed. It never outlives this program, however that ends.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "common/text.h"

struct RenderOptions {
    // The browser: a path, or a name looked up on PATH. Empty means
    // $KESTRIX_RENDERER when that is set, else chromium-headless-shell, else
    // chromium. A program that cannot be found means no rendering.
    Text program = Text();
    // Counted from the start: a browser that has not answered by then is
    // killed, with every process it started.
    double timeLimitSeconds = 30;
    // The page's own time its scripts get once it has loaded. The browser's
    // clock stands still while requests are under way, so the page settles:
    // it is printed when its network is quiet and this time has passed.
    int settleMilliseconds = 5000;
    // The window, tall so that a gallery's pictures that wait until they
    // are scrolled into sight are in sight at once.
    int windowWidth = 1280;
    int windowHeight = 8000;
    // A longer DOM counts as a failure, so a runaway page cannot fill memory.
    size_t maxDomBytes = size_t{64} << 20;
    // The resident memory of all the browser's processes together past
    // which it is killed, as a failure. 0: 1 GiB, or a quarter of the
    // machine's memory when that is less.
    size_t maxMemoryBytes = 0;
    // The proxy the browser goes through, as curl takes it (such as
    // http://host:3128); empty: the browser's own default. A proxy with a
    // user name or password is never given to the browser (its command line
    // can be read by every user): then nothing is rendered.
    Text proxy = Text();
};

// Whether `proxy`, as curl takes it, carries a user name or password.
bool ProxyHasCredentials(const Text& proxy);

class RenderedPage {
public:
    // Starts the browser on `url` in a fresh temporary profile. Never fails:
    // without a browser, or when it cannot be started (a proxy that needs a
    // password, say, or after EndAllRenderings), Take gives nothing.
    static RenderedPage Start(const Text& url, const RenderOptions& options = RenderOptions());

    RenderedPage();
    RenderedPage(RenderedPage&&) noexcept;
    RenderedPage& operator=(RenderedPage&&) noexcept;
    // Kills the browser's processes if still running and removes its profile.
    ~RenderedPage();

    // Whether a browser was started.
    bool Started() const;
    // Waits for the browser, at most until its time limit, and returns the
    // DOM it printed; empty when there was no browser, it failed, printed
    // too much or ran out of time. The browser is gone when this returns;
    // a second call gives nothing.
    Text Take();

    // The program Start would use for `options`: a path, or empty when none
    // can be found.
    static Text FindRenderer(const RenderOptions& options = RenderOptions());

private:
    struct Running;
    std::unique_ptr<Running> running_;
};

// What the drivers hand to a run: starts the browser on `url` and gives the
// way to take its DOM. The browser ends when its DOM is taken or the
// returned function is dropped.
std::function<Text()> StartRendering(const Text& url, const RenderOptions& options = RenderOptions());

// Kills every browser still running and removes every profile not yet
// removed, for a program that is about to end without unwinding (on an
// interrupt, say). A page whose browser was ended so gives nothing, and no
// browser starts afterwards.
void EndAllRenderings();
