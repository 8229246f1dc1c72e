/*
 * Text helpers for the internet layer: a control-byte check, ASCII lower-casing, line splitting,
 * host checking, path encoding, and picking a proxy out of an access list. ProxyFor does the
 * picking by splitting the list into entries and preferring one for the scheme.
 */
#include "fetch/inet/address.h"

#include <vector>

namespace inetlayer {

bool HasControlByte(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

void ForEachLine(const std::string& text, const std::function<bool(const std::string&)>& line) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        std::string one = text.substr(begin, end - begin);
        // For example, "a\r\nb\n" gives "a" and "b". A final "\n" yields no empty last line,
        // because begin then reaches the size.
        if (!one.empty() && one.back() == '\r') one.pop_back();
        begin = end + 1;
        if (!line(one)) return;
    }
}

bool IsUsableHost(const std::string& host) {
    if (host.empty() || HasControlByte(host)) return false;
    return host.find_first_of(" /?#@\\") == std::string::npos;
}

std::string EncodePath(const std::string& path) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        // A '%' passes through unchanged, so escapes already present survive. For example, "a b"
        // becomes "a%20b".
        if (c == ' ' || c >= 0x80) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

namespace {

std::vector<std::string> ProxyEntries(const std::string& list) {
    std::vector<std::string> entries;
    std::string entry;
    // The added space flushes the last entry, and runs of separators give no empty entries, so
    // "a;; b" gives a and b.
    for (char c : list + " ") {
        if (c == ' ' || c == ';') {
            if (!entry.empty()) entries.push_back(entry);
            entry.clear();
        } else {
            entry += c;
        }
    }
    return entries;
}

// A proxy named with its own scheme (http, https, socks5h, ...) keeps it.
std::string ProxyAddress(const std::string& server) {
    if (server.find("://") != std::string::npos) return server;
    return "http://" + server;
}

}  // namespace

std::string ProxyFor(const std::string& list, const std::string& scheme) {
    const std::vector<std::string> entries = ProxyEntries(list);
    std::string generic;
    for (const std::string& entry : entries) {
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) {
            if (generic.empty()) generic = entry;
        } else if (entry.compare(0, eq, scheme) == 0 && eq + 1 < entry.size()) {
            return ProxyAddress(entry.substr(eq + 1));
        }
    }
    if (!generic.empty()) return ProxyAddress(generic);
    if (entries.empty()) return std::string();
    const size_t eq = entries.front().find('=');
    const std::string server = eq == std::string::npos ? entries.front() : entries.front().substr(eq + 1);
    return server.empty() ? std::string() : ProxyAddress(server);
}

}  // namespace inetlayer
