// The cookie relay on arbitrary raw headers: the cookies it picks out must
// be those a plain byte-by-byte reading of the lines gives, and handing each
// of them to the cookie store must never crash, whatever they hold.
#include "fetch/http_worker.h"
#include "fetch/inet/inet.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool HoldsKey(const Text& line) {
    static const Text key = "set-cookie: ";
    for (size_t i = 0; i + key.size() <= line.size(); ++i) {
        size_t k = 0;
        while (k < key.size() && Lower(line[i + k]) == key[k]) ++k;
        if (k == key.size()) return true;
    }
    return false;
}

std::vector<RelayedCookie> Reference(const Text& raw) {
    std::vector<Text> lines(1);
    for (char c : raw) {
        if (c == '\n')
            lines.emplace_back();
        else
            lines.back() += c;
    }
    if (lines.back().empty()) lines.pop_back();  // nothing after the last line feed
    std::vector<RelayedCookie> cookies;
    for (Text& line : lines) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!HoldsKey(line)) continue;
        const Text rest = line.substr(12);
        const size_t eq = rest.find('=');
        if (eq == Text::npos)
            cookies.push_back({Text(), rest});
        else
            cookies.push_back({rest.substr(0, eq), rest.substr(eq + 1)});
    }
    return cookies;
}

const char* const kOrigins[] = {"http://h.example", "https://a.h.example", "http://127.0.0.1",
                                "http://localhost"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const char* origin = kOrigins[data[0] % 4];
    const Text raw(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::vector<RelayedCookie> cookies = CookiesToRelay(raw);
    const std::vector<RelayedCookie> expected = Reference(raw);
    Check(cookies.size() == expected.size());
    for (size_t i = 0; i < cookies.size(); ++i) {
        Check(cookies[i].name == expected[i].name);
        Check(cookies[i].data == expected[i].data);
    }

    // What RelayCookies does with each, against the real store.
    for (const RelayedCookie& cookie : cookies)
        (void)InternetSetCookieA(origin, cookie.name.empty() ? nullptr : cookie.name.c_str(),
                                 cookie.data.c_str());
    KestrixInetClearCookies();
    return 0;
}
