#include "harvest/resolve_address.h"

#include <curl/curl.h>

#include <memory>

namespace {

struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

struct TextFree {
    void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, TextFree>;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// What the URL standard strips before parsing: blanks and controls around
// the address, tabs and line breaks inside it.
Text Cleaned(const Text& reference) {
    size_t begin = 0;
    size_t end = reference.size();
    while (begin < end && (IsBlank(reference[begin]) || static_cast<unsigned char>(reference[begin]) < 0x20)) ++begin;
    while (end > begin && (IsBlank(reference[end - 1]) || static_cast<unsigned char>(reference[end - 1]) < 0x20)) --end;
    Text cleaned;
    cleaned.reserve(end - begin);
    for (size_t i = begin; i < end; ++i) {
        const char c = reference[i];
        if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
    }
    return cleaned;
}

// libcurl reads a backslash as a plain byte; a browser reads it as a slash
// in http addresses. Script data sometimes leaves one behind.
bool HasBackslash(const Text& text) { return text.find('\\') != Text::npos; }

Text Part(CURLU* url, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK) return Text();
    const CurlText owned(value);
    return Text(value);
}

Text Finished(CURLU* url) {
    const Text scheme = Part(url, CURLUPART_SCHEME);
    if (scheme != "http" && scheme != "https") return Text();
    if (Part(url, CURLUPART_HOST).empty()) return Text();
    curl_url_set(url, CURLUPART_FRAGMENT, nullptr, 0);
    return Part(url, CURLUPART_URL);
}

}  // namespace

Text ResolveAddress(const Text& base, const Text& reference) {
    const Text cleaned = Cleaned(reference);
    if (cleaned.empty() || HasBackslash(cleaned)) return Text();
    UrlHandle url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return Text();
    // Setting a relative address on a handle holding an absolute one
    // resolves it, the way a page's links are meant.
    if (curl_url_set(url.get(), CURLUPART_URL, cleaned.c_str(), CURLU_URLENCODE | CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK)
        return Text();
    return Finished(url.get());
}

Text CanonicalAddress(const Text& address) {
    const Text cleaned = Cleaned(address);
    if (cleaned.empty()) return Text();
    UrlHandle url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, cleaned.c_str(), CURLU_URLENCODE | CURLU_NON_SUPPORT_SCHEME) !=
                    CURLUE_OK)
        return Text();
    return Finished(url.get());
}

Text AddressPath(const Text& address) {
    const size_t scheme = address.find("://");
    const size_t start = scheme == Text::npos ? Text::npos : address.find_first_of("/?#", scheme + 3);
    if (start == Text::npos || address[start] != '/') return "/";
    return address.substr(start, address.find_first_of("?#", start) - start);
}
