// An HTTP/2 server on loopback and a relay in front of it that can freeze
// the connections it carries: the socket stays open and nothing more goes
// through, as when a server or a middlebox stops answering on one
// connection but still takes new ones.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fetchtest {

// nghttpd serving the files of `folder` over HTTP/2 and TLS (the test
// certificates) on 127.0.0.1 at a free port, until destroyed.
class H2Server {
public:
    explicit H2Server(const std::string& folder);
    ~H2Server();
    H2Server(const H2Server&) = delete;
    H2Server& operator=(const H2Server&) = delete;
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// Relays every connection made to it to 127.0.0.1:targetPort, both ways.
class FreezingRelay {
public:
    explicit FreezingRelay(int targetPort);
    ~FreezingRelay();
    FreezingRelay(const FreezingRelay&) = delete;
    FreezingRelay& operator=(const FreezingRelay&) = delete;

    // "https://127.0.0.1:port" followed by path.
    std::string Url(const std::string& path) const;
    // From its return on, nothing more passes on the connections open now,
    // in either direction; they stay open. Later ones are relayed as usual.
    void FreezeOpenConnections();
    // How many connections were made to the relay so far.
    int Connections() const;
    // Passes at most 4 KB at a time to the client, then waits `micros`
    // microseconds: a slow link (0: as fast as it goes).
    void Pace(int micros);

private:
    struct Pair {
        int client;
        int server;
        bool frozen;
    };
    void Serve();
    void Accept();
    // Passes what one side sent to the other; false when either side is done.
    bool Forward(int from, int to, size_t most);

    int port_ = 0;
    int targetPort_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    mutable std::mutex mutex_;  // guards pairs_ and stopping_
    std::vector<Pair> pairs_;
    int accepted_ = 0;
    int paceMicros_ = 0;
    bool stopping_ = false;
    std::thread thread_;  // last: it runs as soon as it is made
};

}  // namespace fetchtest
