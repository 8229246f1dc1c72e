/*
 * Serves canned answers from an httplib server on its own thread and records every request that
 * comes in. Serve, ServeExactly and Redirect fill the maps under mutex_, and Answer reads them
 * under the same lock for every GET. Answer tries the exact target first, then a redirect by path,
 * then a body by path, and otherwise sends the not-found status. Requests, Targets and HeaderLines
 * return copies of what was recorded.
 */
#include "loopback_site.h"

#include "fetch_servers.h"

#include <utility>

namespace fetchtest {

LoopbackSite::LoopbackSite(std::string notFound, int notFoundStatus)
    : notFound_(std::move(notFound)), notFoundStatus_(notFoundStatus) {
    // The pattern ".*" routes every GET path to Answer.
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        Answer(request, response);
    });
    port_ = StartServing(server_, thread_);
}

LoopbackSite::~LoopbackSite() { StopServing(server_, thread_); }

void LoopbackSite::Answer(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before any answer is chosen, so not-found requests are counted too. The count is by
    // path without the query, and the target is kept with it.
    ++requests_[request.path];
    targets_.push_back(request.target);
    for (const auto& [name, value] : request.headers) headerLines_.push_back(name + ": " + value);
    // Exact targets come first, so "/p?sig=1" can get its own body while "/p" and "/p?sig=2" fall
    // through to the path rules.
    if (const auto it = exactBodies_.find(request.target); it != exactBodies_.end()) {
        response.set_content(it->second.first, it->second.second);
        return;
    }
    // A redirect wins over a body set for the same path.
    if (const auto to = redirects_.find(request.path); to != redirects_.end()) {
        response.set_redirect(to->second, 302);
        return;
    }
    if (const auto it = bodies_.find(request.path); it != bodies_.end()) {
        response.set_content(it->second.first, it->second.second);
        return;
    }
    response.status = notFoundStatus_;
    // With an empty notFound_ only the status is sent.
    if (!notFound_.empty()) response.set_content(notFound_, "text/html");
}

void LoopbackSite::Serve(const std::string& path, std::string body, std::string contentType) {
    std::lock_guard<std::mutex> lock(mutex_);
    bodies_[path] = {std::move(body), std::move(contentType)};
}

// Turns the bytes into a string and keeps the default content type.
void LoopbackSite::Serve(const std::string& path, const Bytes& body) {
    Serve(path, std::string(body.begin(), body.end()));
}

void LoopbackSite::ServeExactly(const std::string& target, const Bytes& body, std::string contentType) {
    std::lock_guard<std::mutex> lock(mutex_);
    exactBodies_[target] = {std::string(body.begin(), body.end()), std::move(contentType)};
}

void LoopbackSite::Redirect(const std::string& path, const std::string& location) {
    std::lock_guard<std::mutex> lock(mutex_);
    redirects_[path] = location;
}

std::string LoopbackSite::Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

int LoopbackSite::Requests(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = requests_.find(path);
    return it == requests_.end() ? 0 : it->second;
}

std::vector<std::string> LoopbackSite::Targets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return targets_;
}

std::vector<std::string> LoopbackSite::HeaderLines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return headerLines_;
}

}  // namespace fetchtest
