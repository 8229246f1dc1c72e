#include "render/rendered_page.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
#include <set>
#include <sstream>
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
// How often the browser's memory is measured, at most.
constexpr auto kMemoryCheckInterval = std::chrono::milliseconds(100);
constexpr size_t kDefaultMemoryCap = size_t{1} << 30;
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

// Every browser process group still running and every profile not yet
// removed: a program that ends at once (on an interrupt) ends and removes
// them first. Once ended, no browser starts.
struct Renderings {
    std::mutex mutex;
    bool ended = false;
    std::set<pid_t> groups;
    std::set<fs::path> profiles;
};
Renderings& Live() {
    static Renderings live;
    return live;
}

// A new folder under the temporary folder, removed with everything in it.
class ProfileFolder {
public:
    ProfileFolder() {
        std::error_code error;
        Text pattern = (fs::temp_directory_path(error) / "kestrix-render-XXXXXX").string();
        if (error) pattern = "/tmp/kestrix-render-XXXXXX";
        std::lock_guard<std::mutex> lock(Live().mutex);
        if (Live().ended || !::mkdtemp(pattern.data())) return;
        path_ = pattern;
        Live().profiles.insert(path_);
    }
    ProfileFolder(const ProfileFolder&) = delete;
    ProfileFolder& operator=(const ProfileFolder&) = delete;
    // Known to EndAllRenderings until it is gone, so a program that ends
    // while this removes it still removes it whole.
    ~ProfileFolder() {
        if (path_.empty()) return;
        RemoveProfile(path_);
        std::lock_guard<std::mutex> lock(Live().mutex);
        Live().profiles.erase(path_);
    }
    bool made() const { return !path_.empty(); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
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
        // The run downloads the pictures itself; laid out they still are,
        // so scripts that wait for a picture to come into sight see it.
        "--blink-settings=imagesEnabled=false",
        "--virtual-time-budget=" + std::to_string(options.settleMilliseconds),
        "--window-size=" + std::to_string(options.windowWidth) + "," + std::to_string(options.windowHeight),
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

// What the browser's process is started with, made before the fork: the
// child may only make calls that are safe between fork and exec.
struct Launch {
    std::vector<Text> args;
    std::vector<Text> env;
    std::vector<char*> argv;
    std::vector<char*> envp;
    int highestFd = 1024;

    Launch(std::vector<Text> a, std::vector<Text> e) : args(std::move(a)), env(std::move(e)) {
        argv = Pointers(args);
        envp = Pointers(env);
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            highestFd = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
    }
};

// In the children, between fork and exec: async-signal-safe calls only.

// Descriptors 0 to 2 as the browser has them (nothing to read, its output
// on the pipe, its chatter dropped), `keep` moved to 3 when given, and
// nothing else of this program's: not its connections, not its files.
bool ArrangeDescriptors(const Launch& launch, int out, int keep) {
    const int pipe = ::fcntl(out, F_DUPFD, 3);
    const int kept = keep >= 0 ? ::fcntl(keep, F_DUPFD, 4) : -1;
    const int null = ::open("/dev/null", O_RDWR);
    if (pipe < 0 || null < 0 || (keep >= 0 && kept < 0)) return false;
    if (::dup2(null, STDIN_FILENO) < 0 || ::dup2(pipe, STDOUT_FILENO) < 0 || ::dup2(null, STDERR_FILENO) < 0)
        return false;
    if (kept >= 0 && ::dup2(kept, 3) < 0) return false;
    const unsigned first = keep >= 0 ? 4 : 3;
    if (::close_range(first, ~0U, 0) != 0)
        for (int fd = static_cast<int>(first); fd < launch.highestFd; ++fd) ::close(fd);
    return true;
}

// What this program ignores or blocks (SIGPIPE, say) would stay so.
void UsualSignals() {
    struct sigaction usual {};
    usual.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &usual, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void BecomeBrowser(const Launch& launch, pid_t guard) {
    // Killed when the guard ends, whatever ends it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != guard) ::_exit(127);
    ::close(3);
    ::execve(launch.argv[0], launch.argv.data(), launch.envp.data());
    ::_exit(127);
}

// The leader of the browser's process group, forked from the thread that
// keeps the browser and lives exactly as long as it may. It starts the
// browser and ends with its status; when the lifeline on descriptor 3
// ends first (this program ended, however: a kill -9 included, or gave
// the browser up), it kills the whole group, itself with it. The browser's
// own processes need not die with their parent for this: a wrapper script
// that starts the real browser as its child is ended too.
[[noreturn]] void BecomeGuard(const Launch& launch, int out, int lifeline, pid_t parent) {
    ::setpgid(0, 0);
    if (!ArrangeDescriptors(launch, out, lifeline)) ::_exit(127);
    UsualSignals();
    const pid_t guard = ::getpid();
    if (::getppid() != parent) ::kill(0, SIGKILL);
    const pid_t browser = ::_Fork();
    if (browser == 0) BecomeBrowser(launch, guard);
    if (browser < 0) ::_exit(127);
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, browser, 0));
    for (;;) {
        pollfd watched[] = {{3, POLLIN, 0}, {ended, POLLIN, 0}};
        // Without pidfd_open (before Linux 5.3), the browser is looked at
        // every 50 ms.
        if (::poll(watched, ended >= 0 ? 2 : 1, ended >= 0 ? -1 : kPollMilliseconds) > 0 && watched[0].revents != 0)
            ::kill(0, SIGKILL);
        int status = 0;
        if (::waitpid(browser, &status, WNOHANG) == browser)
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
}

Text ProgramOf(const Text& pid) {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/" + pid + "/exe", error);
    return error ? Text() : exe.string();
}

// A file of /proc as far as it can be read. Not through a stream: a process
// that ends between the open and the read makes the read fail, which the
// standard stream buffer reports by throwing.
Text ProcFile(const Text& path) {
    const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    Text text;
    if (file.get() < 0) return text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n == -1 && errno == EINTR) continue;
        return text;
    }
}

// The resident memory of every process in process group `group`, summed,
// but for copies of this program: the guard, and the browser's process for
// the moment between its fork and its exec. They share this program's
// memory and take little of their own.
size_t GroupResidentBytes(pid_t group) {
    static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    static const Text self = ProgramOf("self");
    size_t total = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    while (const dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        const Text stat = ProcFile(Text("/proc/") + entry->d_name + "/stat");
        // The name, in brackets, may hold anything: count from the last ')'.
        const size_t close = stat.rfind(')');
        if (close == Text::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        Text field;
        long long pgrp = 0;
        size_t rss = 0;
        for (int i = 3; i <= 24 && fields >> field; ++i) {
            if (i == 5) pgrp = std::atoll(field.c_str());
            if (i == 24) rss = static_cast<size_t>(std::max(0LL, std::atoll(field.c_str())));
        }
        if (pgrp == group && ProgramOf(entry->d_name) != self) total += rss * page;
    }
    ::closedir(proc);
    return total;
}

size_t MemoryCap(const RenderOptions& options) {
    if (options.maxMemoryBytes != 0) return options.maxMemoryBytes;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return kDefaultMemoryCap;
    return std::min(kDefaultMemoryCap, static_cast<size_t>(pages) * static_cast<size_t>(pageSize) / 4);
}

// The browser's guard (see BecomeGuard), leader of a process group of its
// own, started from the thread that makes this and must outlive it: the
// whole group is killed and the leader reaped with the object. The leader
// is reaped only here, so its pid, and with it the group's, cannot be taken
// by another process before the group is killed.
class ProcessGroup {
public:
    ProcessGroup(const Launch& launch, int out) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        const Fd lifelineIn(ends[0]);
        lifeline_ = Fd(ends[1]);
        const pid_t parent = ::getpid();
        std::lock_guard<std::mutex> lock(Live().mutex);
        if (Live().ended) return;
        pid_ = ::fork();
        if (pid_ == 0) BecomeGuard(launch, out, lifelineIn.get(), parent);
        if (pid_ < 0) return;
        // Its own group at once, so a kill of the group right away finds it.
        ::setpgid(pid_, pid_);
        Live().groups.insert(pid_);
    }
    ProcessGroup(const ProcessGroup&) = delete;
    ProcessGroup& operator=(const ProcessGroup&) = delete;
    ~ProcessGroup() {
        if (pid_ <= 0) return;
        Kill();
        {
            std::lock_guard<std::mutex> lock(Live().mutex);
            Live().groups.erase(pid_);
        }
        while (::waitpid(pid_, nullptr, 0) == -1 && errno == EINTR) {
        }
    }
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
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
    pid_t pid_ = -1;
    Fd lifeline_;  // this end, held only here
};

struct Limits {
    Clock::time_point deadline;
    size_t maxDomBytes;
    size_t maxMemoryBytes;
};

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
// within the deadline and the memory cap, and keeps it when that process
// ended with status 0.
Answer Collect(const ProcessGroup& group, const Fd& out, const Limits& limits, const std::atomic<bool>& stop) {
    Answer answer;
    bool ended = false;
    int status = -1;
    Clock::time_point nextMemoryCheck = Clock::now();
    while (!stop) {
        const bool exited = group.Ended(status);
        if (!ReadWaiting(out.get(), limits.maxDomBytes, answer.dom, ended)) return Answer();
        if (exited) break;
        const auto now = Clock::now();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limits.deadline - now);
        if (left.count() <= 0) return Answer();
        if (now >= nextMemoryCheck) {
            if (GroupResidentBytes(group.pid()) > limits.maxMemoryBytes) return Answer();
            nextMemoryCheck = now + kMemoryCheckInterval;
        }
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

bool ProxyHasCredentials(const Text& proxy) {
    const size_t scheme = proxy.find("://");
    const size_t start = scheme == Text::npos ? 0 : scheme + 3;
    const size_t end = proxy.find_first_of("/?#", start);
    return proxy.substr(start, end == Text::npos ? Text::npos : end - start).find('@') != Text::npos;
}

// One started browser. The keeper thread starts the browser, reads it and
// ends it: it lives exactly as long as the browser. Members end in reverse
// order: the keeper is joined, then the profile is removed.
struct RenderedPage::Running {
    ProfileFolder profile;
    std::atomic<bool> stop{false};
    Answer answer;
    std::thread keeper;

    ~Running() {
        stop = true;
        if (keeper.joinable()) keeper.join();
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
    if (ProxyHasCredentials(options.proxy)) return page;
    const Text program = FindRenderer(options);
    if (program.empty()) return page;
    const Limits limits{Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(options.timeLimitSeconds)),
                        options.maxDomBytes, MemoryCap(options)};
    auto running = std::make_unique<Running>();
    if (!running->profile.made()) return page;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return page;
    Fd readEnd(ends[0]);
    Fd writeEnd(ends[1]);
    ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);
    const fs::path& profile = running->profile.path();
    auto launch =
        std::make_shared<Launch>(BrowserArguments(program, url, options, profile), BrowserEnvironment(profile));
    Running& r = *running;
    try {
        r.keeper = std::thread([&r, launch, in = std::move(writeEnd), out = std::move(readEnd), limits]() mutable {
            const ProcessGroup group(*launch, in.get());
            // Only the browser writes now: its end gives the end of output.
            in = Fd();
            if (group.started()) r.answer = Collect(group, out, limits, r.stop);
        });
    } catch (const std::system_error&) {
        return page;
    }
    page.running_ = std::move(running);
    return page;
}

bool RenderedPage::Started() const { return running_ != nullptr; }

Text RenderedPage::Take() {
    if (!running_) return Text();
    running_->keeper.join();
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
    Live().ended = true;
    for (const pid_t group : Live().groups) ::kill(-group, SIGKILL);
    for (const fs::path& profile : Live().profiles) RemoveProfile(profile);
}
