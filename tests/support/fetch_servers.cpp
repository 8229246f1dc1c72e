#include "fetch_servers.h"

#include <strings.h>
#include <unistd.h>

#include <stdexcept>

#include "scripted_server.h"
#include "wait.h"

namespace fetchtest {

namespace {

// httplib's own entries among the headers; they never came over the wire.
bool IsWireHeader(const std::string& name) {
    return name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
           name != "LOCAL_PORT";
}

SeenRequest Record(const httplib::Request& request) {
    SeenRequest seen{request.method, request.target, request.version, {}, request.body,
                     request.remote_port};
    for (const auto& [name, value] : request.headers) {
        if (IsWireHeader(name)) seen.headers.emplace_back(name, value);
    }
    return seen;
}

}  // namespace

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
    server.set_keep_alive_max_count(keepAliveSeconds > 0 ? 1000 : 1);
    // The socket listens from here on; requests wait in its queue until the
    // thread takes them.
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("test server could not bind");
    thread = std::thread([&server] { server.listen_after_bind(); });
    if (!testwait::WaitUntil([&server] { return server.is_running(); }))
        throw std::runtime_error("test server did not start serving");
    return port;
}

void StopServing(httplib::Server& server, std::thread& thread) {
    server.stop();
    thread.join();
}

RecordingServer::RecordingServer() : server_(std::make_unique<httplib::Server>()) { Start(); }

RecordingServer::RecordingServer(int keepAliveSeconds) : server_(std::make_unique<httplib::Server>()) {
    Start(keepAliveSeconds);
}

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
    if (!server_->is_valid()) throw std::runtime_error("test server not usable");
    server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(Record(request));
        return httplib::Server::HandlerResponse::Unhandled;
    });
    port_ = StartServing(*server_, thread_, keepAliveSeconds);
}

RecordingServer::~RecordingServer() { StopServing(*server_, thread_); }

std::string RecordingServer::Url(const std::string& path) const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

std::vector<SeenRequest> RecordingServer::Seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

void RecordingServer::Serve(const std::string& path, const std::string& body, int status) {
    const auto handler = [this, body, status](const httplib::Request& request,
                                              httplib::Response& response) {
        {
            // The body is read after the request was recorded; requests
            // come one at a time in these tests.
            std::lock_guard<std::mutex> lock(mutex_);
            if (!seen_.empty()) seen_.back().body = request.body;
        }
        response.status = status;
        response.set_content(body, "application/octet-stream");
    };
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
        for (const auto& [name, value] : request.headers) {
            if (IsWireHeader(name) && strncasecmp(name.c_str(), "Proxy-", 6) != 0 &&
                strcasecmp(name.c_str(), "Host") != 0)
                headers.emplace(name, value);
        }
        const httplib::Result result = origin.Get(target.substr(pathBegin), headers);
        if (!result) {
            response.status = 502;
            return;
        }
        response.status = result->status;
        response.set_content(result->body, "application/octet-stream");
    };
    server_.http().Get(".*", forward);
}

std::string LoopbackProxy::Address() const { return "127.0.0.1:" + std::to_string(server_.port()); }

RefusedPort::RefusedPort() : socket_(BindOnLoopback(port_)) {}

RefusedPort::~RefusedPort() { close(socket_); }

std::string RefusedPort::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace fetchtest
