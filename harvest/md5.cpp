/*
 * Computes MD5 as upper-case hex through OpenSSL's EVP calls, over a byte buffer or streamed from
 * a file; any EVP failure aborts the process instead of returning a digest.
 */
#include "harvest/md5.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

namespace {

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

// A digest that cannot be computed is as fatal as memory running out:
// every later decision about duplicates would be wrong.
[[noreturn]] void DigestFailed() {
    std::fputs("MD5 digest could not be computed\n", stderr);
    std::abort();
}

DigestContext StartMd5() {
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) DigestFailed();
    return context;
}

void AddToMd5(EVP_MD_CTX* context, const void* data, size_t size) {
    if (EVP_DigestUpdate(context, data, size) != 1) DigestFailed();
}

Text FinishMd5(EVP_MD_CTX* context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest, &length) != 1) DigestFailed();
    // Each byte gives two digits, high nibble first: 0x3F gives "3F".
    static const char kHex[] = "0123456789ABCDEF";
    Text hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return hex;
}

}  // namespace

Text Md5Hex(const Bytes& data) {
    const DigestContext context = StartMd5();
    AddToMd5(context.get(), data.data(), data.size());
    return FinishMd5(context.get());
}

std::optional<Text> Md5HexOfFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const DigestContext context = StartMd5();
    // 64 KiB at a time, so the memory used does not grow with the file's size.
    std::vector<char> buffer(1 << 16);
    // The final short read sets the stream's fail state, but gcount still gives its bytes, so they
    // are hashed before the loop ends.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        AddToMd5(context.get(), buffer.data(), static_cast<size_t>(in.gcount()));
    }
    // Reaching end of file leaves bad() false; only a read error discards the digest.
    if (in.bad()) return std::nullopt;
    return FinishMd5(context.get());
}
