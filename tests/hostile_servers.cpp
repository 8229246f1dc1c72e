#include "hostile_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace hostile {

namespace {

using Clock = std::chrono::steady_clock;

// Every wait of a behaviour is cut into slices this long, so that a server
// being destroyed never waits for a behaviour longer than one slice.
constexpr int kSliceMs = 50;

int ListenOnLoopback(int& port) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("loopback socket could not listen");
    port = ntohs(address.sin_port);
    return listener;
}

std::string PictureHead(size_t length, const std::string& extra) {
    return "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n" + extra +
           "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

std::string PictureText() { return runcheck::PictureText(kPictureSize, 9); }

}  // namespace

std::string Peer::ReadHead() {
    std::string head;
    char byte = 0;
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd wait{socket_, POLLIN, 0};
        const int ready = ::poll(&wait, 1, kSliceMs);
        if (stopping_) return std::string();
        if (ready != 1) continue;
        if (::recv(socket_, &byte, 1, 0) != 1) return std::string();
        head += byte;
    }
    return head;
}

bool Peer::Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        if (stopping_) return false;
        pollfd wait{socket_, POLLOUT, 0};
        if (::poll(&wait, 1, kSliceMs) != 1) continue;
        if (wait.revents & (POLLERR | POLLHUP)) return false;
        const ssize_t count = ::send(socket_, bytes.data() + done, bytes.size() - done,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (count <= 0) return false;
        done += static_cast<size_t>(count);
        sent_ += count;
    }
    return true;
}

bool Peer::WaitForClose(double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    char buffer[4096];
    while (!stopping_ && Clock::now() < deadline) {
        pollfd wait{socket_, POLLIN, 0};
        if (::poll(&wait, 1, kSliceMs) != 1) continue;
        const ssize_t count = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
    return false;
}

ScriptedServer::ScriptedServer(Behaviour behaviour)
    : behaviour_(std::move(behaviour)), listener_(ListenOnLoopback(port_)),
      acceptor_([this] { Accept(); }) {}

ScriptedServer::~ScriptedServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);  // wakes the accept
    acceptor_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threads.swap(threads_);
    }
    for (std::thread& thread : threads) thread.join();
    for (int socket : sockets_) ::close(socket);
    ::close(listener_);
}

void ScriptedServer::Accept() {
    for (;;) {
        const int socket = ::accept(listener_, nullptr, nullptr);
        if (socket < 0 || stopping_) {
            if (socket >= 0) ::close(socket);
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        sockets_.push_back(socket);
        connections_.emplace_back();
        const size_t index = connections_.size() - 1;
        threads_.emplace_back([this, socket, index] { Serve(socket, index); });
    }
}

void ScriptedServer::Serve(int socket, size_t index) {
    Peer peer(socket, stopping_);
    behaviour_(peer);
    // A behaviour that returns has either seen the peer go or ends the
    // connection itself; from here on the peer's end is what is watched.
    ::shutdown(socket, SHUT_WR);
    const bool closed = peer.WaitForClose(30);
    std::lock_guard<std::mutex> lock(mutex_);
    ConnectionLog& log = connections_[index];
    log.sent = peer.sent();
    log.peerClosed = closed;
    log.closedAt = Clock::now();
}

std::string ScriptedServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<ConnectionLog> ScriptedServer::Connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

bool ScriptedServer::FirstPeerClosed(double seconds) const {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!connections_.empty() && connections_[0].peerClosed) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
    }
    return false;
}

void NeverAnswer(Peer& peer) {
    peer.ReadHead();
    while (!peer.Stopping() && !peer.WaitForClose(1)) {
    }
}

void TrickleByteASecond(Peer& peer) {
    if (peer.ReadHead().empty()) return;
    if (!peer.Send(PictureHead(kPictureSize, ""))) return;
    const std::string picture = PictureText();
    for (char byte : picture) {
        if (!peer.Send(std::string(1, byte)) || peer.WaitForClose(1)) return;
    }
}

void CloseMidBody(Peer& peer) {
    if (peer.ReadHead().empty()) return;
    const std::string picture = PictureText();
    peer.Send(PictureHead(2 * picture.size(), "") + picture);
}

void EndlessBody(Peer& peer) {
    if (peer.ReadHead().empty()) return;
    if (!peer.Send("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nConnection: close\r\n\r\n"))
        return;
    const std::string chunk = PictureText().substr(0, 64 * 1024);
    while (peer.Send(chunk)) {
    }
}

void HugeDeclaredBody(Peer& peer) {
    if (peer.ReadHead().empty()) return;
    const std::string chunk = PictureText().substr(0, 64 * 1024);
    if (!peer.Send(PictureHead(300ull * 1024 * 1024, ""))) return;
    while (peer.Send(chunk)) {
    }
}

void MegabyteOfHeaders(Peer& peer) {
    if (peer.ReadHead().empty()) return;
    std::string filler;
    for (int i = 0; filler.size() < 1024 * 1024; ++i)
        filler += "X-Filler-" + std::to_string(i) + ": " + std::string(100, 'f') + "\r\n";
    const std::string picture = PictureText();
    peer.Send(PictureHead(picture.size(), filler) + picture);
}

void ThousandsOfCookies(Peer& peer) {
    if (peer.ReadHead().empty()) return;
    std::string cookies;
    for (int i = 0; i < kCookieLines; ++i)
        cookies += "Set-Cookie: c" + std::to_string(i) + "=v" + std::to_string(i) + "; Path=/\r\n";
    const std::string picture = PictureText();
    peer.Send(PictureHead(picture.size(), cookies) + picture);
}

void TwoContentLengths(Peer& peer) {
    if (peer.ReadHead().empty()) return;
    const std::string picture = PictureText();
    peer.Send(PictureHead(picture.size(), "Content-Length: " + std::to_string(picture.size() / 2) + "\r\n") +
              picture);
}

void OneByteChunks(Peer& peer) {
    if (peer.ReadHead().empty()) return;
    if (!peer.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n")) return;
    std::string piece;
    for (int i = 0; i < 16 * 1024; ++i) piece += "1\r\na\r\n";
    for (size_t sent = 0; sent < kOneByteChunksSize; sent += 16 * 1024) {
        if (!peer.Send(piece)) return;
    }
    peer.Send("0\r\n\r\n");
}

void LargeBody(Peer& peer) {
    if (peer.ReadHead().empty()) return;
    if (!peer.Send(PictureHead(kLargeBodySize, ""))) return;
    const std::string piece(256 * 1024, 'b');
    for (size_t sent = 0; sent < kLargeBodySize; sent += piece.size()) {
        if (!peer.Send(piece)) return;
    }
}

std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const auto when = entry.last_write_time().time_since_epoch().count();
        const auto size = entry.is_regular_file() ? entry.file_size() : 0;
        entries[fs::relative(entry.path(), folder).string()] =
            std::to_string(size) + " " + std::to_string(when);
    }
    return entries;
}

namespace {

long long StatusBytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::strlen(key))) * 1024;
    }
    return 0;
}

}  // namespace

long long PeakResidentBytes() { return StatusBytes("VmHWM:"); }

long long ResidentBytes() { return StatusBytes("VmRSS:"); }

bool ResetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5" << std::flush;
    return clear.good() && PeakResidentBytes() <= ResidentBytes() + 4 * 1024 * 1024;
}

bool UnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

}  // namespace hostile
