/*
 * Starts nghttpd as a child process and learns its port from the kernel's socket tables, and runs
 * a relay thread that copies bytes between each client accepted on a loopback listener and a fresh
 * connection to a target port. H2Server forks and execs, then polls /proc until the child owns a
 * listening socket or has exited. FreezingRelay's constructor opens its listener and a wake pipe
 * before starting the thread that runs Serve. Serve polls the pipe, the listener and every
 * unfrozen pair, while the public methods change pairs_ and the pace under mutex_. The destructor
 * sets stopping_, writes to the pipe to break the poll, joins the thread, then closes every
 * descriptor.
 */
#include "frozen_link.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "fetch_servers.h"
#include "wait.h"

namespace fetchtest {

namespace {

// Tries each PATH folder, then the two sbin folders appended after it, for an executable called
// `name`. Empty entries such as a leading colon or "::" are skipped, so they never mean the
// current folder. Throws when no folder has one.
std::string FindProgram(const std::string& name) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/usr/local/sbin";
    std::istringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/" + name;
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    throw std::runtime_error(name + " not found: install nghttp2-server (scripts/deps)");
}

// The socket inodes a process holds.
std::set<std::string> SocketInodes(pid_t pid) {
    std::set<std::string> inodes;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(folder.c_str());
    if (!fds) return inodes;
    while (dirent* entry = readdir(fds)) {
        char target[64] = {};
        const std::string link = folder + "/" + entry->d_name;
        // readlink does not add a terminator; the zeroed buffer and the size-1 limit keep target
        // terminated. A link "socket:[12345]" gives "12345": 8 characters of prefix are skipped
        // and 9, prefix plus the closing bracket, come off the length. The "." and ".." entries
        // never match the prefix.
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
            std::string(target).rfind("socket:[", 0) == 0)
            inodes.insert(std::string(target + 8, std::string(target).size() - 9));
    }
    closedir(fds);
    return inodes;
}

// The port the process listens on over IPv4, or 0 while it does not yet.
int ListeningPort(pid_t pid) {
    const std::set<std::string> inodes = SocketInodes(pid);
    // This table lists every IPv4 socket of the process's network namespace, not only its own, so
    // a row counts only when its inode is one of the process's descriptors.
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        // State 0A is LISTEN. The local field is "hexaddress:hexport", so "0100007F:1F90" gives
        // 0x1F90 = 8080.
        if (state == "0A" && inodes.count(inode))
            return static_cast<int>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16));
    }
    return 0;
}

// The address keeps port 0 from its zeroing, so the kernel picks a free one; getsockname reads it
// back into `port`.
int ListenOnLoopback(int& port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (socket < 0 || bind(socket, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(socket, 64) != 0 || getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("relay could not listen");
    port = ntohs(address.sin_port);
    return socket;
}

// Returns a connected descriptor, or -1 after closing the socket when connecting fails.
int ConnectToLoopback(int port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (socket >= 0 && connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return socket;
    if (socket >= 0) close(socket);
    return -1;
}

}  // namespace

H2Server::H2Server(const std::string& folder) {
    const std::string program = FindProgram("nghttpd");
    const TlsFiles& tls = TestTlsFiles();
    // Taken before fork so the child can tell whether the process that forked it is still its
    // parent.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        // It ends with the test program, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal only covers deaths after prctl. A parent that died between fork and
        // prctl shows up as a different parent id, and then the child exits.
        if (getppid() != parent) _exit(127);
        // The port argument 0 leaves the choice of port open, which is why it has to be found
        // afterwards.
        execl(program.c_str(), "nghttpd", "-a", "127.0.0.1", "-d", folder.c_str(), "0",
              tls.keyFile.c_str(), tls.certFile.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // nghttpd tells no one its port: it is read from the kernel's table once
    // it listens.
    bool ended = false;
    // Each pass rereads the port. `ended` becomes true only when no port was found and waitpid has
    // reaped the exited child, so that child is neither killed nor reaped again below.
    testwait::WaitUntil([this, &ended] {
        port_ = ListeningPort(pid_);
        ended = port_ == 0 && waitpid(pid_, nullptr, WNOHANG) == pid_;
        return port_ != 0 || ended;
    });
    if (port_ != 0) return;
    if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    throw std::runtime_error("nghttpd did not start listening");
}

// Kill then reap, so the child leaves no zombie; pid_ stays -1 when it never started.
H2Server::~H2Server() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

// The listener and the pipe must exist before the thread starts, because Serve polls both from its
// first pass.
FreezingRelay::FreezingRelay(int targetPort) : targetPort_(targetPort) {
    listener_ = ListenOnLoopback(port_);
    if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    thread_ = std::thread([this] { Serve(); });
}

// stopping_ is set under the lock, and a byte on the pipe wakes Serve's poll. Serve then returns
// at the top of its loop. Only after the join are pairs_ closed without the lock.
FreezingRelay::~FreezingRelay() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    const char wake = 0;
    (void)!write(wake_[1], &wake, 1);
    thread_.join();
    for (const Pair& pair : pairs_) {
        close(pair.client);
        close(pair.server);
    }
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

std::string FreezingRelay::Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

// Serve skips frozen pairs both when it builds its poll set and when it forwards, and forwarding
// happens under this lock. So once this returns, no byte passes on these pairs even if a poll was
// already waiting on them.
void FreezingRelay::FreezeOpenConnections() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Pair& pair : pairs_) pair.frozen = true;
}

void FreezingRelay::Pace(int micros) {
    std::lock_guard<std::mutex> lock(mutex_);
    paceMicros_ = micros;
}

// Counts every accepted client, including those closed because the target would not connect.
int FreezingRelay::Connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return accepted_;
}

// waits[0] is the wake pipe and waits[1] the listener; from index 2 on, each unfrozen pair adds
// its client and then its server. The pipe's byte is never read, and the loop returns on stopping_
// instead.
void FreezingRelay::Serve() {
    for (;;) {
        std::vector<pollfd> waits{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
            for (const Pair& pair : pairs_) {
                if (pair.frozen) continue;
                waits.push_back({pair.client, POLLIN, 0});
                waits.push_back({pair.server, POLLIN, 0});
            }
        }
        // Blocks with no timeout; a failed poll, such as one cut by a signal, only rebuilds the
        // set.
        if (poll(waits.data(), waits.size(), -1) <= 0) continue;
        // Accept takes mutex_ itself, so it is called before the lock below is held.
        if (waits[1].revents) Accept();
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 2; i < waits.size(); ++i) {
            if (!waits[i].revents) continue;
            // The pair is looked up by descriptor because the set may be stale. A pair can have
            // been frozen after the set was built.
            for (auto pair = pairs_.begin(); pair != pairs_.end(); ++pair) {
                const bool fromClient = pair->client == waits[i].fd;
                if (pair->frozen || (!fromClient && pair->server != waits[i].fd)) continue;
                // While pacing, reads from the server are capped at 4096 bytes. Each one is
                // followed by a sleep under mutex_, so at 1000 µs at most about 4 MB a second
                // reach the client.
                const size_t most = !fromClient && paceMicros_ ? 4096 : 64 * 1024;
                // A closed or failing side ends both sockets. The erase invalidates `pair`, which
                // is why the loop breaks right after.
                if (!Forward(waits[i].fd, fromClient ? pair->server : pair->client, most)) {
                    close(pair->client);
                    close(pair->server);
                    pairs_.erase(pair);
                }
                if (!fromClient && paceMicros_)
                    std::this_thread::sleep_for(std::chrono::microseconds(paceMicros_));
                break;
            }
        }
    }
}

// The connection to the target is made before the lock is taken, so a slow connect does not hold
// up other calls.
void FreezingRelay::Accept() {
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int server = ConnectToLoopback(targetPort_);
    std::lock_guard<std::mutex> lock(mutex_);
    ++accepted_;
    if (server < 0) {
        close(client);
        return;
    }
    pairs_.push_back({client, server, false});
}

// One recv of up to `most` bytes, then sends until all of it is written. MSG_NOSIGNAL turns a gone
// peer into an error return instead of SIGPIPE. A recv of 0, an orderly close, also returns false.
bool FreezingRelay::Forward(int from, int to, size_t most) {
    char buffer[64 * 1024];
    const ssize_t count = recv(from, buffer, std::min(most, sizeof buffer), 0);
    if (count <= 0) return false;
    for (ssize_t sent = 0; sent < count;) {
        const ssize_t wrote = send(to, buffer + sent, static_cast<size_t>(count - sent), MSG_NOSIGNAL);
        if (wrote <= 0) return false;
        sent += wrote;
    }
    return true;
}

}  // namespace fetchtest
