#include "fetch/rendered_page.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How often the reader looks at the browser while its output is quiet.
constexpr int kPollMilliseconds = 50;
// How often a profile is tried to be removed, 50 ms apart.
constexpr int kRemoveTries = 60;

// One end of a pipe, closed with the object.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// The browser's processes have been killed by then, but one may still be
// finishing a file in the profile for a moment: try again until it is gone.
void RemoveProfile(const fs::path& profile) {
    for (int tries = 0; tries < kRemoveTries; ++tries) {
        std::error_code error;
        fs::remove_all(profile, error);
        if (!error && !fs::exists(profile, error)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// A new folder under the temporary folder, removed with everything in it.
class ProfileFolder {
public:
    ProfileFolder() {
        std::error_code error;
        Text pattern = (fs::temp_directory_path(error) / "kestrix-render-XXXXXX").string();
        if (error) pattern = "/tmp/kestrix-render-XXXXXX";
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ProfileFolder(const ProfileFolder&) = delete;
    ProfileFolder& operator=(const ProfileFolder&) = delete;
    ~ProfileFolder() {
        if (!path_.empty()) RemoveProfile(path_);
    }
    bool made() const { return !path_.empty(); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Every browser still running, by its process group, with its profile: a
// program that ends at once (on an interrupt) ends them first.
struct LiveBrowsers {
    std::mutex mutex;
    std::map<pid_t, fs::path> profiles;
};
LiveBrowsers& Live() {
    static LiveBrowsers live;
    return live;
}

// The browser's first process, leader of a process group of its own: the
// whole group is killed and the leader reaped with the object. The leader
// is reaped only here, so its pid, and with it the group's, cannot be
// taken by another process before the group is killed.
class ProcessGroup {
public:
    ProcessGroup(pid_t pid, const fs::path& profile) : pid_(pid) {
        std::lock_guard<std::mutex> lock(Live().mutex);
        Live().profiles[pid_] = profile;
    }
    ProcessGroup(const ProcessGroup&) = delete;
    ProcessGroup& operator=(const ProcessGroup&) = delete;
    ~ProcessGroup() {
        Kill();
        {
            std::lock_guard<std::mutex> lock(Live().mutex);
            Live().profiles.erase(pid_);
        }
        while (::waitpid(pid_, nullptr, 0) == -1 && errno == EINTR) {
        }
    }
    void Kill() const { ::kill(-pid_, SIGKILL); }
    // The leader's exit status once it has ended, without reaping it.
    bool Ended(int& status) const {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
        if (info.si_pid != pid_) return false;
        status = info.si_code == CLD_EXITED ? info.si_status : -1;
        return true;
    }

private:
    pid_t pid_;
};

bool IsExecutableFile(const Text& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A name with a slash is a path; any other is looked up on PATH.
Text LookUp(const Text& program) {
    if (program.find('/') != Text::npos) return IsExecutableFile(program) ? program : Text();
    const char* path = std::getenv("PATH");
    const Text dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == Text::npos) end = dirs.size();
        const Text dir = dirs.substr(start, end - start);
        // An empty entry would mean the current folder: never run from there.
        if (!dir.empty() && IsExecutableFile(dir + "/" + program)) return dir + "/" + program;
        start = end + 1;
    }
    return Text();
}

// Chromium's SOCKS proxies always resolve names at the proxy, and it knows
// the schemes only without the h and a that ask curl for that.
Text BrowserProxy(const Text& proxy) {
    const std::pair<Text, Text> schemes[] = {{"socks5h://", "socks5://"}, {"socks4a://", "socks4://"}};
    for (const auto& [curl, browser] : schemes)
        if (proxy.rfind(curl, 0) == 0) return browser + proxy.substr(curl.size());
    return proxy;
}

std::vector<Text> BrowserArguments(const Text& program, const Text& url, const RenderOptions& options,
                                   const fs::path& profile) {
    std::vector<Text> args = {
        program,
        "--headless",
        "--dump-dom",
        "--blink-settings=imagesEnabled=false",
        "--virtual-time-budget=" + std::to_string(options.settleMilliseconds),
        "--user-data-dir=" + profile.string(),
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
    };
    // Chromium refuses to start its sandbox as root.
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    if (!options.proxy.empty()) args.push_back("--proxy-server=" + BrowserProxy(options.proxy));
    // The address comes after "--", so no address is ever read as a flag.
    args.push_back("--");
    args.push_back(url);
    return args;
}

// The caller's environment with home, configuration, cache and temporary
// folders all inside the profile, so the browser leaves nothing behind.
std::vector<Text> BrowserEnvironment(const fs::path& profile) {
    const Text home = profile.string();
    const std::vector<Text> own = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config",
                                   "XDG_CACHE_HOME=" + home + "/cache", "XDG_DATA_HOME=" + home + "/data",
                                   "TMPDIR=" + home};
    std::vector<Text> env;
    for (char** e = environ; e && *e; ++e) {
        const Text entry = *e;
        const Text name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const Text& o : own) replaced = replaced || o.rfind(name, 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), own.begin(), own.end());
    return env;
}

std::vector<char*> Pointers(std::vector<Text>& texts) {
    std::vector<char*> pointers;
    for (Text& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
    return pointers;
}

// posix_spawn's two setting records, released with the object.
struct SpawnSettings {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSettings() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSettings() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;
};

// Starts the browser in a process group of its own, reading nothing, with
// its standard output on `out` and its chatter on standard error discarded.
pid_t Spawn(std::vector<Text> args, std::vector<Text> env, int out) {
    SpawnSettings s;
    posix_spawn_file_actions_addopen(&s.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&s.actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&s.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // What the caller ignores (SIGPIPE, say) would stay ignored in the browser.
    sigset_t none;
    sigset_t usual;
    sigemptyset(&none);
    sigemptyset(&usual);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&usual, sig);
    posix_spawnattr_setflags(&s.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&s.attributes, 0);
    posix_spawnattr_setsigmask(&s.attributes, &none);
    posix_spawnattr_setsigdefault(&s.attributes, &usual);
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &s.actions, &s.attributes, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

struct Answer {
    Text dom;
    bool ok = false;
};

// Reads what is waiting on `fd`. False when the DOM grew past `limit`;
// `ended` is set at the end of the output.
bool ReadWaiting(int fd, size_t limit, Text& dom, bool& ended) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            dom.append(buffer, static_cast<size_t>(n));
            if (dom.size() > limit) return false;
            continue;
        }
        if (n == -1 && errno == EINTR) continue;
        if (n == 0 || errno != EAGAIN) ended = true;
        return true;
    }
}

// Collects the browser's output until its first process has ended (helper
// processes it leaves behind may hold the pipe open) or the output ends,
// within the deadline, and keeps it when that process ended with status 0.
Answer Collect(const ProcessGroup& group, Fd out, Clock::time_point deadline, size_t limit,
               const std::atomic<bool>& stop) {
    Answer answer;
    bool ended = false;
    int status = -1;
    while (!stop) {
        const bool exited = group.Ended(status);
        if (!ReadWaiting(out.get(), limit, answer.dom, ended)) return Answer();
        if (exited) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return Answer();
        if (ended) {
            // The output is complete; the process is on its way out.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        pollfd p{out.get(), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), kPollMilliseconds)));
    }
    answer.ok = !stop && status == 0;
    if (!answer.ok) answer.dom.clear();
    return answer;
}

}  // namespace

// One started browser. Members end in reverse order: the reader is joined,
// then the group is killed and reaped, then the profile is removed.
struct RenderedPage::Running {
    ProfileFolder profile;
    std::unique_ptr<ProcessGroup> group;
    std::atomic<bool> stop{false};
    Answer answer;
    std::thread reader;

    ~Running() {
        stop = true;
        if (reader.joinable()) reader.join();
    }
};

RenderedPage::RenderedPage() = default;
RenderedPage::RenderedPage(RenderedPage&&) noexcept = default;
RenderedPage& RenderedPage::operator=(RenderedPage&&) noexcept = default;
RenderedPage::~RenderedPage() = default;

Text RenderedPage::FindRenderer(const RenderOptions& options) {
    if (!options.program.empty()) return LookUp(options.program);
    if (const char* chosen = std::getenv("KESTRIX_RENDERER"); chosen && *chosen) return LookUp(chosen);
    const Text shell = LookUp("chromium-headless-shell");
    return shell.empty() ? LookUp("chromium") : shell;
}

RenderedPage RenderedPage::Start(const Text& url, const RenderOptions& options) {
    RenderedPage page;
    const Text program = FindRenderer(options);
    if (program.empty()) return page;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(options.timeLimitSeconds));
    auto running = std::make_unique<Running>();
    if (!running->profile.made()) return page;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return page;
    Fd readEnd(ends[0]);
    const Fd writeEnd(ends[1]);
    ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);
    const fs::path& profile = running->profile.path();
    const pid_t pid = Spawn(BrowserArguments(program, url, options, profile), BrowserEnvironment(profile),
                            writeEnd.get());
    if (pid <= 0) return page;
    running->group = std::make_unique<ProcessGroup>(pid, profile);
    Running& r = *running;
    try {
        r.reader = std::thread([&r, out = std::move(readEnd), deadline, limit = options.maxDomBytes]() mutable {
            r.answer = Collect(*r.group, std::move(out), deadline, limit, r.stop);
            // Whatever it left behind goes now, not when the page is dropped.
            r.group->Kill();
        });
    } catch (const std::system_error&) {
        return page;  // no thread: the browser is killed with `running`
    }
    page.running_ = std::move(running);
    return page;
}

bool RenderedPage::Started() const { return running_ != nullptr; }

Text RenderedPage::Take() {
    if (!running_) return Text();
    running_->reader.join();
    Text dom = std::move(running_->answer.dom);
    running_.reset();
    return dom;
}

std::function<Text()> StartRendering(const Text& url, const RenderOptions& options) {
    auto page = std::make_shared<RenderedPage>(RenderedPage::Start(url, options));
    return [page] { return page->Take(); };
}

void EndAllRenderings() {
    std::lock_guard<std::mutex> lock(Live().mutex);
    for (const auto& [group, profile] : Live().profiles) ::kill(-group, SIGKILL);
    for (const auto& [group, profile] : Live().profiles) RemoveProfile(profile);
}
