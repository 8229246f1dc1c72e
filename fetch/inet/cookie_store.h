// The process-wide cookie store: cookies by domain, path and name, each
// replaced by a newer one of the same key. It is bounded (per domain and in
// all, the oldest dropped first) and every insertion costs the same however
// full it is, so a server that sets thousands cannot make it grow or slow.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace inetlayer {

inline constexpr size_t kCookiesPerDomain = 180;
inline constexpr size_t kCookiesInAll = 3000;

// Where a cookie comes from or goes to.
struct CookieOrigin {
    bool secure = false;
    std::string host;  // lower case
    std::string path = "/";
};
// From an http or https address; false for any other.
bool ParseOrigin(const std::string& url, CookieOrigin& origin);

class CookieStore {
public:
    struct Cookie;
    // Stores "name=data" as set by origin (data as after "=" in a
    // Set-Cookie line: the value, then "; attribute" parts). A cookie that
    // expired deletes its older namesake. False when refused.
    bool Store(const CookieOrigin& origin, const std::string& name, const std::string& data);
    // "name=value; ..." of every cookie to send to target (a nameless one
    // as its value alone); empty when none.
    std::string LineFor(const CookieOrigin& target);
    void Clear();
    size_t Size();

private:
    using Order = std::list<Cookie>;  // oldest first
    void Remove(Order::iterator cookie);

    std::mutex mutex_;
    Order order_;
    std::unordered_map<std::string, Order::iterator> byKey_;
    std::unordered_map<std::string, std::list<Order::iterator>> byDomain_;
};

// The store, made at first use and kept until the process ends.
CookieStore& TheCookieStore();

}  // namespace inetlayer
