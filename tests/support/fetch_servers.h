// Loopback servers for the fetch tests: each records what it receives.
#pragma once

#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fetchtest {

struct SeenRequest {
    std::string method;
    std::string target;
    std::string version;
    // As the server parsed them, grouped by name (case ignored), each
    // name's lines in the order sent.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int remotePort = -1;  // one per connection the client opened

    // The values of every line called `name` (case ignored).
    std::vector<std::string> Values(const std::string& name) const;
};

// Starts `server` listening on 127.0.0.1 at a free port, on `thread`, and
// returns the port once the server serves: a stop() before that would be
// lost and leave StopServing waiting for ever. The client keeps idle
// connections for reuse, and a server that stops waits for its idle ones
// until their keep-alive time passes: 0 lets each go at once.
int StartServing(httplib::Server& server, std::thread& thread, int keepAliveSeconds = 0);
void StopServing(httplib::Server& server, std::thread& thread);

// Certificate files of a test authority and of a server on 127.0.0.1 that
// it signed, made with OpenSSL in a temporary folder.
struct TlsFiles {
    std::string folder;
    std::string caFile;
    std::string certFile;
    std::string keyFile;
};
const TlsFiles& TestTlsFiles();

// An HTTP (or, given TLS files, HTTPS) server on 127.0.0.1 at a free port,
// serving on a thread of its own until destroyed.
class RecordingServer {
public:
    RecordingServer();
    explicit RecordingServer(const TlsFiles& tls);
    explicit RecordingServer(int keepAliveSeconds);
    // Keeps idle connections open for the client to reuse (and so takes as
    // long to stop).
    RecordingServer(const TlsFiles& tls, int keepAliveSeconds);
    ~RecordingServer();

    httplib::Server& http() { return *server_; }
    int port() const { return port_; }
    // "http://127.0.0.1:port" (or https) followed by path.
    std::string Url(const std::string& path) const;
    std::vector<SeenRequest> Seen() const;
    // Serves `body` for every method on `path`.
    void Serve(const std::string& path, const std::string& body, int status = 200);

private:
    void Start(int keepAliveSeconds = 0);

    std::unique_ptr<httplib::Server> server_;
    bool tls_ = false;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<SeenRequest> seen_;
};

// A proxy on 127.0.0.1: takes absolute-form requests, records them and
// passes them on to the loopback server they name.
class LoopbackProxy {
public:
    LoopbackProxy();
    std::string Address() const;  // "127.0.0.1:port"
    std::vector<SeenRequest> Seen() const { return server_.Seen(); }

private:
    RecordingServer server_;
};

// Accepts connections and never answers. Closed() tells whether the peer
// closed the connection it accepted first, waiting up to `seconds`.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int port() const { return port_; }
    std::string Url(const std::string& path) const;
    bool PeerClosed(double seconds);
    // Accepts `count` more connections and waits, as long as it takes,
    // until each has sent the start of its request; keeps them open.
    void AwaitRequests(int count);

private:
    int port_ = 0;  // before listener_: Listen() sets it
    int listener_ = -1;
    int accepted_ = -1;
    std::vector<int> held_;
};

// A port on 127.0.0.1 held by a socket that is bound and never listens, so
// that no one else takes it and every connection to it is refused.
class RefusedPort {
public:
    RefusedPort();
    ~RefusedPort();
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;
    std::string Url(const std::string& path) const;

private:
    int port_ = 0;  // before socket_: Bind() sets it
    int socket_ = -1;
};

// Answers every connection with a fixed short reply and records the exact
// bytes of each request it received (head and body).
class RawServer {
public:
    RawServer();
    ~RawServer();
    std::string Url(const std::string& path) const;
    std::vector<std::string> Requests() const;

private:
    void Serve();

    int port_ = 0;  // before listener_: Listen() sets it
    int listener_ = -1;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;  // last: it runs as soon as it is made
};

}  // namespace fetchtest
