// A server on 127.0.0.1 that speaks bytes, not HTTP: a behaviour given to
// it plays each connection, so it can answer as no real server would, say
// nothing at all, or take what a client sends that is no HTTP request.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wait.h"

namespace fetchtest {

// One accepted connection, as a behaviour sees it.
class Peer {
public:
    Peer(int socket, const std::atomic<bool>& stopping) : socket_(socket), stopping_(stopping) {}
    // Called once, when the first byte comes from the peer.
    void OnFirstByte(std::function<void()> told) { onFirstByte_ = std::move(told); }
    // The request head, up to the blank line; empty when the peer closed first.
    std::string ReadHead();
    // The head and, when it names a length, the body; what came when the
    // peer closed before the request was whole.
    std::string ReadRequest();
    // Sends all of `bytes`; false once the peer has gone (or the server stops).
    bool Send(const std::string& bytes);
    // Waits up to `seconds` (or until the server stops); true when the peer
    // closed its end in that time.
    bool WaitForClose(double seconds);
    bool Stopping() const { return stopping_; }
    long long sent() const { return sent_; }
    // Every byte read from the peer so far.
    const std::string& received() const { return received_; }

private:
    bool ReadSome();

    int socket_;
    const std::atomic<bool>& stopping_;
    long long sent_ = 0;
    std::string received_;
    std::function<void()> onFirstByte_;
};

// What happened on one connection, filled in once it has ended.
struct ConnectionLog {
    bool requestStarted = false;  // as soon as a byte came
    std::string received;
    long long sent = 0;
    bool peerClosed = false;
    bool ended = false;
    std::chrono::steady_clock::time_point closedAt{};
};

// Listens on 127.0.0.1 at a free port and runs `behaviour` on a thread of
// its own for every connection. The destructor stops every behaviour (their
// sends fail and their waits end) and joins them.
class ScriptedServer {
public:
    using Behaviour = std::function<void(Peer&)>;
    explicit ScriptedServer(Behaviour behaviour);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::string Url(const std::string& path) const;
    int port() const { return port_; }
    // Every connection accepted so far, in order; those still going are
    // not filled in yet.
    std::vector<ConnectionLog> Connections() const;
    // Waits up to `seconds` for the peer of the first connection to close;
    // true when it did.
    bool FirstPeerClosed(double seconds = testwait::kGenerousSeconds) const;
    // Waits until `count` connections have each sent the start of their
    // request; false when `seconds` passed first.
    bool WaitForRequestStarts(size_t count, double seconds = testwait::kGenerousSeconds) const;
    // What each of the first `count` connections received, once they have
    // ended; fewer when `seconds` passed first.
    std::vector<std::string> Received(size_t count, double seconds = testwait::kGenerousSeconds) const;

private:
    void Accept();
    void Serve(int socket, size_t index);

    Behaviour behaviour_;
    int port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<ConnectionLog> connections_;
    std::vector<int> sockets_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;  // last: it runs as soon as it is made
};

// A socket bound to 127.0.0.1 at a free port, which it puts in `port`; it
// does not listen yet.
int BindOnLoopback(int& port);

// Behaviours any test may use.
// Reads the request and never answers.
void NeverAnswer(Peer& peer);
// Reads the request (or whatever comes instead, until the peer closes) and
// answers "ok" with a length, closing the connection.
void AnswerOk(Peer& peer);

}  // namespace fetchtest
