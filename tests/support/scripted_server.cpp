/*
 * Runs a loopback listener whose accept thread gives each connection a thread of its own running
 * the behaviour on a Peer. When the behaviour returns, the outcome goes into that connection's
 * slot in connections_ under mutex_, and changed_ wakes the queries waiting on it. Peer reads one
 * byte at a time, and its reads, sends and waits all poll in kSliceMs slices, so they notice the
 * shared stopping_ flag. The destructor sets that flag, shuts the listener to end accept, joins
 * the acceptor and then every connection thread, and closes the sockets.
 */
#include "scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace fetchtest {

// Binding to port 0 lets the kernel pick a free port; getsockname reads back which one.
int BindOnLoopback(int& port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (socket < 0 || ::bind(socket, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("loopback socket could not be bound");
    port = ntohs(address.sin_port);
    return socket;
}

namespace {

using Clock = std::chrono::steady_clock;

// Every wait of a behaviour is cut into slices this long, so that a server
// being destroyed never waits for a behaviour longer than one slice.
constexpr int kSliceMs = 50;

int ListenOnLoopback(int& port) {
    const int listener = BindOnLoopback(port);
    if (::listen(listener, 16) != 0) throw std::runtime_error("loopback socket could not listen");
    return listener;
}

// The length a request head names, 0 when none.
size_t ContentLength(const std::string& head) {
    // Only the exact spelling "Content-Length: " with one space is matched. "Content-Length:
    // 12\r\n" gives 12, since stoul stops at the carriage return.
    const size_t at = head.find("Content-Length: ");
    return at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
}

}  // namespace

// One byte; false once the peer closed or the server stops.
bool Peer::ReadSome() {
    char byte = 0;
    for (;;) {
        pollfd wait{socket_, POLLIN, 0};
        const int ready = ::poll(&wait, 1, kSliceMs);
        // Checked after every slice, so a stop is seen within 50 ms.
        if (stopping_) return false;
        if (ready != 1) continue;
        // A recv of 0, the peer closing, or an error ends reading.
        if (::recv(socket_, &byte, 1, 0) != 1) return false;
        received_ += byte;
        // received_ only grows, so size 1 happens once per connection.
        if (received_.size() == 1 && onFirstByte_) onFirstByte_();
        return true;
    }
}

std::string Peer::ReadHead() {
    const size_t begin = received_.size();
    // The search starts at `begin`, so a blank line from an earlier request does not end this
    // head. Reading byte by byte stops exactly after the blank line.
    while (received_.find("\r\n\r\n", begin) == std::string::npos) {
        if (!ReadSome()) return std::string();
    }
    return received_.substr(begin);
}

std::string Peer::ReadRequest() {
    const size_t begin = received_.size();
    const std::string head = ReadHead();
    // With no whole head, returns whatever came before the peer closed.
    if (head.empty()) return received_.substr(begin);
    // Reads the body byte by byte and stops early if the peer closes.
    for (size_t left = ContentLength(head); left > 0 && ReadSome(); --left) {
    }
    return received_.substr(begin);
}

// Polls for room in slices and sends with MSG_DONTWAIT, so no send blocks past a stop. Partial
// sends advance `done`, and sent_ counts bytes that went out even when a later send fails.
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

// Bytes that still arrive are read and dropped. A recv of 0, or an error other than EAGAIN or
// EINTR, means the peer is gone. A deadline or a stop returns false.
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

// port_ is declared before listener_, so ListenOnLoopback writes an already initialized member.
// acceptor_ starts last, after everything it uses exists.
ScriptedServer::ScriptedServer(Behaviour behaviour)
    : behaviour_(std::move(behaviour)), listener_(ListenOnLoopback(port_)),
      acceptor_([this] { Accept(); }) {}

// stopping_ comes first, so the accept loop and every behaviour see it once they wake.
ScriptedServer::~ScriptedServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);  // wakes the accept
    acceptor_.join();
    // The threads are moved out under the lock and joined without it, because each Serve takes
    // mutex_ to write its log. The acceptor was joined first, so threads_ no longer grows.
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
        // A connection accepted after stopping is closed without a log slot.
        if (socket < 0 || stopping_) {
            if (socket >= 0) ::close(socket);
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        sockets_.push_back(socket);
        // The slot is added and its index captured before the thread starts, so Serve writes only
        // its own slot. An index rather than a reference is used because the vector can
        // reallocate.
        connections_.emplace_back();
        const size_t index = connections_.size() - 1;
        threads_.emplace_back([this, socket, index] { Serve(socket, index); });
    }
}

void ScriptedServer::Serve(int socket, size_t index) {
    Peer peer(socket, stopping_);
    peer.OnFirstByte([this, index] {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            connections_[index].requestStarted = true;
        }
        changed_.notify_all();
    });
    behaviour_(peer);
    // A behaviour that returns has either seen the peer go or ends the
    // connection itself; from here on the peer's end is what is watched.
    ::shutdown(socket, SHUT_WR);
    // After the FIN, up to 30 seconds go to the client closing its end, cut short by a stop;
    // peerClosed records whether it did.
    const bool closed = peer.WaitForClose(30);
    {
        // The log is filled only now, which is why connections still going show empty fields.
        std::lock_guard<std::mutex> lock(mutex_);
        ConnectionLog& log = connections_[index];
        log.received = peer.received();
        log.sent = peer.sent();
        log.peerClosed = closed;
        log.ended = true;
        log.closedAt = Clock::now();
    }
    changed_.notify_all();
}

std::string ScriptedServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<ConnectionLog> ScriptedServer::Connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

// The predicate is rechecked on every notify. The first connection is slot 0, the first accepted.
bool ScriptedServer::FirstPeerClosed(double seconds) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] {
        return !connections_.empty() && connections_[0].peerClosed;
    });
}

bool ScriptedServer::WaitForRequestStarts(size_t count, double seconds) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this, count] {
        // Counts any connections that started, not necessarily the first `count`.
        return std::count_if(connections_.begin(), connections_.end(),
                             [](const ConnectionLog& log) { return log.requestStarted; }) >= static_cast<long>(count);
    });
}

std::vector<std::string> ScriptedServer::Received(size_t count, double seconds) const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this, count] {
        if (connections_.size() < count) return false;
        for (size_t i = 0; i < count; ++i)
            if (!connections_[i].ended) return false;
        return true;
    });
    std::vector<std::string> received;
    // Stops at the first connection not ended. With count 3 and connection 1 still open, only
    // connection 0's bytes come back.
    for (size_t i = 0; i < count && i < connections_.size() && connections_[i].ended; ++i)
        received.push_back(connections_[i].received);
    return received;
}

void NeverAnswer(Peer& peer) {
    peer.ReadHead();
    // Waits in one-second steps until the peer closes or the server stops.
    while (!peer.Stopping() && !peer.WaitForClose(1)) {
    }
}

void AnswerOk(Peer& peer) {
    peer.ReadRequest();
    // The behaviour returns after sending, and Serve then shuts the write side, ending the answer
    // as "Connection: close" says.
    peer.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
}

}  // namespace fetchtest
