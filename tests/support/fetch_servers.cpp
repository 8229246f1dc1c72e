/*
 * Loopback servers that record what clients send them, for the fetch tests. RecordingServer wraps
 * an httplib server, plain or TLS, whose pre-routing handler stores each request's method, target,
 * version, wire headers and remote port under a mutex before any route runs; the routes added by
 * Serve then fill in the body. LoopbackProxy builds on a RecordingServer and passes absolute-form
 * GETs on to the loopback origin they name. RawServer, SilentServer and RefusedPort use raw
 * sockets: the first replies "ok" to each connection and keeps its bytes, the second accepts and
 * never answers, the third holds a bound port that is never listened on. Each takes its port in
 * its constructor.
 */
#include "fetch_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <strings.h>

namespace fetchtest {

namespace {

// httplib's own entries among the headers; they never came over the wire.
bool IsWireHeader(const std::string& name) {
    return name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
           name != "LOCAL_PORT";
}

// The body is copied as it stands when the pre-routing handler runs; the handler that Serve adds
// later puts the body it reads into this entry.
SeenRequest Record(const httplib::Request& request) {
    SeenRequest seen{request.method, request.target, request.version, {}, request.body,
                     request.remote_port};
    for (const auto& [name, value] : request.headers) {
        // Entries that httplib adds itself are dropped, so only lines the client sent are kept.
        if (IsWireHeader(name)) seen.headers.emplace_back(name, value);
    }
    return seen;
}

}  // namespace

// Names are compared with strcasecmp, so "content-length" matches "Content-Length"; the result is
// empty when no line has that name.
std::vector<std::string> SeenRequest::Values(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) == 0) values.push_back(value);
    }
    return values;
}

// How long a server that keeps no connection waits for the first request.
constexpr int kFirstRequestSeconds = 3;

int StartServing(httplib::Server& server, std::thread& thread, int keepAliveSeconds) {
    // The server also waits this long for a new connection's first request:
    // zero would drop a connection whose request comes a few milliseconds
    // late (a loaded machine, a sanitizer build) without an answer. A
    // server that keeps nothing answers one request per connection instead.
    server.set_keep_alive_timeout(keepAliveSeconds > 0 ? keepAliveSeconds : kFirstRequestSeconds);
    // With a max count of 1 each connection closes after its first answer, so every request to
    // such a server comes on a new connection with its own remote port.
    server.set_keep_alive_max_count(keepAliveSeconds > 0 ? 1000 : 1);
    // The socket listens from here on; requests wait in its queue until the
    // thread takes them.
    const int port = server.bind_to_any_port("127.0.0.1");
    // bind_to_any_port reports a failure as a value that is not positive.
    if (port <= 0) throw std::runtime_error("test server could not bind");
    // The thread holds the server by reference, so the server must outlive it; StopServing joins
    // the thread before the owner frees the server.
    thread = std::thread([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port;
}

void StopServing(httplib::Server& server, std::thread& thread) {
    // stop() ends listen_after_bind on the serving thread, which lets the join return.
    server.stop();
    thread.join();
}

// Every constructor starts serving before it returns, so port() and Url() are usable at once.
RecordingServer::RecordingServer() : server_(std::make_unique<httplib::Server>()) { Start(); }

RecordingServer::RecordingServer(int keepAliveSeconds) : server_(std::make_unique<httplib::Server>()) {
    Start(keepAliveSeconds);
}

// tls_ only chooses the https scheme in Url.
RecordingServer::RecordingServer(const TlsFiles& tls)
    : server_(std::make_unique<httplib::SSLServer>(tls.certFile.c_str(), tls.keyFile.c_str())),
      tls_(true) {
    Start();
}

RecordingServer::RecordingServer(const TlsFiles& tls, int keepAliveSeconds)
    : server_(std::make_unique<httplib::SSLServer>(tls.certFile.c_str(), tls.keyFile.c_str())),
      tls_(true) {
    Start(keepAliveSeconds);
}

void RecordingServer::Start(int keepAliveSeconds) {
    // An SSLServer whose certificate or key could not be loaded is not valid.
    if (!server_->is_valid()) throw std::runtime_error("test server not usable");
    // Recording before routing catches every request, including ones with no route; returning
    // Unhandled lets routing go on, so a path with no route still gets httplib's own answer.
    server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(Record(request));
        return httplib::Server::HandlerResponse::Unhandled;
    });
    port_ = StartServing(*server_, thread_, keepAliveSeconds);
}

// The server is stopped and its thread joined before server_ is freed.
RecordingServer::~RecordingServer() { StopServing(*server_, thread_); }

std::string RecordingServer::Url(const std::string& path) const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

std::vector<SeenRequest> RecordingServer::Seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

void RecordingServer::Serve(const std::string& path, const std::string& body, int status) {
    // body and status are copied into the handler, so the caller's values need not outlive this
    // call.
    const auto handler = [this, body, status](const httplib::Request& request,
                                              httplib::Response& response) {
        {
            // The body is read after the request was recorded; requests
            // come one at a time in these tests.
            std::lock_guard<std::mutex> lock(mutex_);
            // The last recorded request is taken to be this one, which holds only while requests
            // come one at a time.
            if (!seen_.empty()) seen_.back().body = request.body;
        }
        response.status = status;
        response.set_content(body, "application/octet-stream");
    };
    // Registering the handler for GET, POST and PUT lets one call to Serve cover all three methods
    // on the path.
    server_->Get(path, handler);
    server_->Post(path, handler);
    server_->Put(path, handler);
}

LoopbackProxy::LoopbackProxy() {
    const auto forward = [](const httplib::Request& request, httplib::Response& response) {
        // The target is absolute: "http://127.0.0.1:port/path".
        const std::string& target = request.target;
        const size_t hostBegin = target.find("://") + 3;
        const size_t pathBegin = target.find('/', hostBegin);
        const std::string hostPort = target.substr(hostBegin, pathBegin - hostBegin);
        const size_t colon = hostPort.find(':');
        httplib::Client origin(hostPort.substr(0, colon), std::stoi(hostPort.substr(colon + 1)));
        httplib::Headers headers;
        // Proxy-* and Host lines are not passed on; the origin client writes its own Host.
        for (const auto& [name, value] : request.headers) {
            if (IsWireHeader(name) && strncasecmp(name.c_str(), "Proxy-", 6) != 0 &&
                strcasecmp(name.c_str(), "Host") != 0)
                headers.emplace(name, value);
        }
        const httplib::Result result = origin.Get(target.substr(pathBegin), headers);
        // When the origin cannot be reached, the proxy answers 502.
        if (!result) {
            response.status = 502;
            return;
        }
        response.status = result->status;
        response.set_content(result->body, "application/octet-stream");
    };
    // The ".*" pattern routes GETs for every path to forward.
    server_.http().Get(".*", forward);
}

// No scheme is given, so the value has the host:port form that proxy settings take.
std::string LoopbackProxy::Address() const { return "127.0.0.1:" + std::to_string(server_.port()); }

namespace {

// A socket bound to 127.0.0.1 at a free port, listening or not.
int Bind(int& port, bool listening) {
    // Port 0 in the zeroed address lets the kernel choose a free port; getsockname then reads
    // which port it chose.
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (socket < 0 || bind(socket, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        (listening && listen(socket, 16) != 0) ||
        getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("loopback socket could not be bound");
    // The port is written through the reference before the socket is returned, which is why port_
    // is declared before the socket member in each class.
    port = ntohs(address.sin_port);
    return socket;
}

int Listen(int& port) { return Bind(port, true); }

// The head and, when it names a length, the body of one request.
std::string ReadRequest(int socket) {
    std::string request;
    char buffer[4096];
    size_t wanted = std::string::npos;
    // Reading stops when the peer closes, or once the head and the body it announces have come;
    // without a Content-Length line the request ends at the blank line.
    while (request.size() < wanted) {
        const ssize_t count = recv(socket, buffer, sizeof buffer, 0);
        if (count <= 0) break;
        request.append(buffer, static_cast<size_t>(count));
        const size_t headEnd = request.find("\r\n\r\n");
        if (wanted == std::string::npos && headEnd != std::string::npos) {
            const size_t at = request.find("Content-Length: ");
            // A "Content-Length: " found only after the head is ignored, and a missing one (npos)
            // counts as 0. The 16 is the length of "Content-Length: ". Example: a head ending at
            // 100 that announces 5 gives wanted = 100 + 4 + 5 = 109.
            const size_t length = at < headEnd ? std::stoul(request.substr(at + 16)) : 0;
            wanted = headEnd + 4 + length;
        }
    }
    return request;
}

}  // namespace

// thread_ is the last member, so listener_ and port_ are set before Serve runs.
RawServer::RawServer() : listener_(Listen(port_)), thread_([this] { Serve(); }) {}

RawServer::~RawServer() {
    // shutdown makes the blocked accept fail, so Serve returns and the join can finish.
    shutdown(listener_, SHUT_RDWR);  // wakes the accept below
    thread_.join();
    close(listener_);
}

void RawServer::Serve() {
    for (;;) {
        const int connection = accept(listener_, nullptr, nullptr);
        // A failed accept is the only way out of the loop.
        if (connection < 0) return;
        const std::string request = ReadRequest(connection);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
        }
        // The reply's length is 2, to match the body "ok", and Connection: close tells the client
        // not to reuse the connection.
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        // MSG_NOSIGNAL stops a client that has already gone from raising SIGPIPE in the test
        // program.
        send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
        close(connection);
    }
}

std::string RawServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> RawServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

// No thread is started: accepting happens only in AwaitRequests and PeerClosed, on the caller's
// thread.
SilentServer::SilentServer() : listener_(Listen(port_)) {}

SilentServer::~SilentServer() {
    // accepted_ is the connection PeerClosed took; held_ holds the ones AwaitRequests took.
    if (accepted_ >= 0) close(accepted_);
    for (int held : held_) close(held);
    close(listener_);
}

void SilentServer::AwaitRequests(int count) {
    for (int n = 0; n < count; ++n) {
        // accept blocks here with no time limit.
        const int connection = accept(listener_, nullptr, nullptr);
        if (connection < 0) throw std::runtime_error("silent server could not accept");
        held_.push_back(connection);
        char first = 0;
        // MSG_PEEK waits for the first byte without taking it; a peer that closes first makes recv
        // return 0, which throws.
        if (recv(connection, &first, 1, MSG_PEEK) != 1) throw std::runtime_error("no request came");
    }
}

std::string SilentServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

RefusedPort::RefusedPort() : socket_(Bind(port_, false)) {}

RefusedPort::~RefusedPort() { close(socket_); }

std::string RefusedPort::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// On the first call, PeerClosed waits for one connection and accepts it; later calls reuse that
// connection. It then drains incoming bytes until recv reports the end or an error (true) or the
// shared deadline passes (false).
bool SilentServer::PeerClosed(double seconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    const auto msLeft = [&] {
        // The remaining time is clamped to 0, so a passed deadline makes poll return at once
        // instead of waiting, as a negative timeout would.
        return static_cast<int>(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    };
    if (accepted_ < 0) {
        pollfd wait{listener_, POLLIN, 0};
        if (poll(&wait, 1, msLeft()) != 1) return false;
        accepted_ = accept(listener_, nullptr, nullptr);
        if (accepted_ < 0) return false;
    }
    char buffer[4096];
    for (;;) {
        pollfd wait{accepted_, POLLIN, 0};
        if (poll(&wait, 1, msLeft()) != 1) return false;
        const ssize_t count = recv(accepted_, buffer, sizeof buffer, 0);
        if (count <= 0) return true;
    }
}

}  // namespace fetchtest
