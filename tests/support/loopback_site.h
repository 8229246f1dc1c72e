// A plain site on 127.0.0.1 for whole-run tests: fixed bodies and redirects
// by path or by exact target, a not-found page for everything else, and a
// record of what came.
#pragma once

#include <httplib.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"

namespace fetchtest {

class LoopbackSite {
public:
    // `notFound` is the body of every answer to what the site does not
    // serve (a 404, or `notFoundStatus`); empty sends none.
    explicit LoopbackSite(std::string notFound = std::string(), int notFoundStatus = 404);
    ~LoopbackSite();
    LoopbackSite(const LoopbackSite&) = delete;
    LoopbackSite& operator=(const LoopbackSite&) = delete;

    // Sent as application/octet-stream unless told otherwise; a browser
    // needs text/html to show a page.
    void Serve(const std::string& path, std::string body,
               std::string contentType = "application/octet-stream");
    void Serve(const std::string& path, const Bytes& body);
    // Answers only to this exact request target, query included, as a
    // picture host's signed addresses do; checked before the paths.
    void ServeExactly(const std::string& target, const Bytes& body,
                      std::string contentType = "application/octet-stream");
    // A 302 to `location`.
    void Redirect(const std::string& path, const std::string& location);

    std::string Base() const;  // "http://127.0.0.1:port"
    std::string Url(const std::string& path) const { return Base() + path; }
    // GET requests for `path` so far (the query not counted as part of it).
    int Requests(const std::string& path) const;
    // Every request target, as sent.
    std::vector<std::string> Targets() const;
    // Every request header line seen, "name: value".
    std::vector<std::string> HeaderLines() const;

private:
    void Answer(const httplib::Request& request, httplib::Response& response);

    const std::string notFound_;
    const int notFoundStatus_;
    httplib::Server server_;
    mutable std::mutex mutex_;
    std::map<std::string, std::pair<std::string, std::string>> bodies_;  // body, type
    std::map<std::string, std::pair<std::string, std::string>> exactBodies_;  // by target
    std::map<std::string, std::string> redirects_;
    std::map<std::string, int> requests_;
    std::vector<std::string> targets_;
    std::vector<std::string> headerLines_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace fetchtest
