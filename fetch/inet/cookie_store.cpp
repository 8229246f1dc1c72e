/*
 * Keeps cookies set by http and https responses and builds the Cookie line for a later request to
 * a given host and path. Set-Cookie style data is parsed into a Cookie, keyed by domain, path and
 * name, and kept in three structures under one mutex: an oldest-first list, a map from key to list
 * position, and per-domain lists of positions. Store and Remove keep these three in step, so a
 * cookie's list entry, key entry and domain entry are always added or dropped together. LineFor
 * walks the target host and each domain it lies in, and picks cookies by subdomain, secure, expiry
 * and path rules.
 */
#include "fetch/inet/cookie_store.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "fetch/inet/address.h"
#include "fetch/inet/inet.h"

namespace inetlayer {

struct CookieStore::Cookie {
    std::string domain;
    bool subdomains = false;
    std::string path = "/";
    bool secure = false;
    long long expires = 0;  // 0: ends with the process
    std::string name;
    std::string value;
    std::string key;
    // Position of this cookie's entry in its domain's list in byDomain_, so Remove can erase it
    // without searching that list.
    std::list<Order::iterator>::iterator inDomain;
};

namespace {

using Cookie = CookieStore::Cookie;

std::string Trim(const std::string& text) {
    const size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) return std::string();
    return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

bool IsUsableName(const std::string& name) {
    return !HasControlByte(name) && name.find_first_of(" ;=") == std::string::npos;
}

long long Now() { return static_cast<long long>(std::time(nullptr)); }

bool ApplyAttribute(const std::string& attribute, const CookieOrigin& origin, Cookie& cookie,
                    bool& maxAgeSeen) {
    const size_t eq = attribute.find('=');
    // With no "=", substr(0, npos) takes the whole attribute as its key and the value stays empty,
    // as for "Secure".
    const std::string key = Lower(Trim(attribute.substr(0, eq)));
    const std::string value = eq == std::string::npos ? std::string() : Trim(attribute.substr(eq + 1));
    if (key == "secure") {
        cookie.secure = true;
        return origin.secure;  // a secure cookie must come from a secure origin
    }
    if (key == "path" && !value.empty() && value[0] == '/') {
        cookie.path = value;
    } else if (key == "domain" && !value.empty()) {
        std::string domain = Lower(value[0] == '.' ? value.substr(1) : value);
        if (domain == origin.host) return true;
        // Example: host "a.example.com" (13) and domain "example.com" (11) give tail 2. The tail
        // matches and host[1] is '.', so the cookie is kept for every subdomain. Because hosts no
        // longer than the domain return false first, tail is at least 1 when host[tail - 1] is
        // read.
        const size_t tail = origin.host.size() - std::min(origin.host.size(), domain.size());
        if (domain.empty() || origin.host.size() <= domain.size() ||
            origin.host.compare(tail, std::string::npos, domain) != 0 || origin.host[tail - 1] != '.')
            return false;
        cookie.domain = domain;
        cookie.subdomains = true;
    } else if (key == "max-age") {
        maxAgeSeen = true;
        const long long seconds = std::atoll(value.c_str());
        // An expiry of 1 is already past, so Store treats the cookie as expired and only deletes
        // its namesake.
        cookie.expires = seconds <= 0 ? 1 : Now() + seconds;
    } else if (key == "expires" && !maxAgeSeen) {
        const time_t when = curl_getdate(value.c_str(), nullptr);
        if (when != -1) cookie.expires = when <= 0 ? 1 : when;
    }
    return true;
}

bool ParseCookie(const std::string& data, const CookieOrigin& origin, Cookie& cookie) {
    if (HasControlByte(data)) return false;
    cookie.domain = origin.host;
    size_t begin = 0;
    bool first = true;
    bool maxAgeSeen = false;
    // Using <= runs one more pass after a trailing ';', giving an empty part that is skipped. The
    // first part is always the value, since the name is passed to Store separately.
    while (begin <= data.size()) {
        size_t end = data.find(';', begin);
        if (end == std::string::npos) end = data.size();
        const std::string part = data.substr(begin, end - begin);
        if (first) {
            cookie.value = Trim(part);
            first = false;
        } else if (!Trim(part).empty() && !ApplyAttribute(part, origin, cookie, maxAgeSeen)) {
            return false;
        }
        begin = end + 1;
    }
    return true;
}

bool Expired(const Cookie& cookie, long long now) { return cookie.expires != 0 && cookie.expires <= now; }

bool PathMatches(const std::string& cookiePath, const std::string& path) {
    if (path.compare(0, cookiePath.size(), cookiePath) != 0) return false;
    // Cookie path "/docs" matches "/docs" and "/docs/a" but not "/docsx", because the character
    // after the prefix must be '/' unless the cookie path ends in '/'.
    return path.size() == cookiePath.size() || cookiePath.back() == '/' || path[cookiePath.size()] == '/';
}

}  // namespace

bool ParseOrigin(const std::string& url, CookieOrigin& origin) {
    const std::string lower = Lower(url);
    size_t begin;
    if (lower.rfind("http://", 0) == 0) {
        begin = 7;
    } else if (lower.rfind("https://", 0) == 0) {
        begin = 8;
        origin.secure = true;
    } else {
        return false;
    }
    const size_t end = lower.find_first_of(":/?#", begin);
    origin.host = lower.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    const size_t path = url.find('/', begin);
    // The path is cut from the original url, so its case is kept, while the host comes from the
    // lower-cased copy.
    origin.path = path == std::string::npos ? "/" : url.substr(path, url.find_first_of("?#", path) - path);
    return IsUsableHost(origin.host);
}

bool CookieStore::Store(const CookieOrigin& origin, const std::string& name, const std::string& data) {
    Cookie cookie;
    if (!IsUsableName(name) || !ParseCookie(data, origin, cookie)) return false;
    cookie.name = name;
    cookie.key = cookie.domain + '\t' + cookie.path + '\t' + name;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto old = byKey_.find(cookie.key);
    // The older namesake is removed before the expiry check, so an expired cookie still deletes
    // it.
    if (old != byKey_.end()) Remove(old->second);
    if (Expired(cookie, Now())) return true;
    std::list<Order::iterator>& domain = byDomain_[cookie.domain];
    const Order::iterator added = order_.insert(order_.end(), std::move(cookie));
    added->inDomain = domain.insert(domain.end(), added);
    byKey_.emplace(added->key, added);
    // The per-domain limit drops that domain's oldest cookie, then the overall limit drops the
    // oldest of all. Each step is a constant-time erase.
    if (domain.size() > kCookiesPerDomain) Remove(domain.front());
    if (order_.size() > kCookiesInAll) Remove(order_.begin());
    return true;
}

void CookieStore::Remove(Order::iterator cookie) {
    // The key and domain are read before order_.erase frees the cookie.
    byKey_.erase(cookie->key);
    const auto domain = byDomain_.find(cookie->domain);
    domain->second.erase(cookie->inDomain);
    if (domain->second.empty()) byDomain_.erase(domain);
    order_.erase(cookie);
}

std::string CookieStore::LineFor(const CookieOrigin& target) {
    const long long now = Now();
    std::vector<const Cookie*> sent;
    std::lock_guard<std::mutex> lock(mutex_);
    // The host itself, then every domain it lies in.
    for (size_t at = 0; at != std::string::npos;) {
        const std::string domain = target.host.substr(at);
        const auto found = byDomain_.find(domain);
        if (found != byDomain_.end()) {
            for (Order::iterator cookie : found->second) {
                if ((at == 0 || cookie->subdomains) && (!cookie->secure || target.secure) &&
                    !Expired(*cookie, now) && PathMatches(cookie->path, target.path))
                    sent.push_back(&*cookie);
            }
        }
        // For host "a.b.c" the loop looks up "a.b.c", then "b.c", then "c". Only the first lookup,
        // at 0, accepts cookies without the subdomains flag.
        at = target.host.find('.', at);
        if (at != std::string::npos) ++at;
    }
    // Longer paths first, as browsers send them.
    std::stable_sort(sent.begin(), sent.end(),
                     [](const Cookie* a, const Cookie* b) { return a->path.size() > b->path.size(); });
    std::string line;
    for (const Cookie* cookie : sent) {
        if (!line.empty()) line += "; ";
        // A cookie stored with an empty name is sent as its value alone.
        line += cookie->name.empty() ? cookie->value : cookie->name + "=" + cookie->value;
    }
    return line;
}

void CookieStore::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    byKey_.clear();
    byDomain_.clear();
    order_.clear();
}

size_t CookieStore::Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return order_.size();
}

CookieStore& TheCookieStore() {
    // Never destroyed: an abandoned exchange may still store into it while
    // the process ends.
    static CookieStore* const store = new CookieStore;
    return *store;
}

}  // namespace inetlayer

using namespace inetlayer;

extern "C" BOOL InternetSetCookieA(LPCSTR url, LPCSTR name, LPCSTR data) {
    CookieOrigin origin;
    if (!url || !data || !ParseOrigin(url, origin)) return 0;
    // A null name is stored as an empty one.
    return TheCookieStore().Store(origin, name ? name : "", data) ? 1 : 0;
}

extern "C" void KestrixInetClearCookies(void) { TheCookieStore().Clear(); }
