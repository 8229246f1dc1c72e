/*
 * Each behaviour is handed a connected Peer, reads the request head, returns at once if that head
 * comes back empty, and then answers with a response that breaks HTTP in one way: a slow body, a
 * short body, an endless body, an oversized body, huge or repeated headers, or tiny chunks. Loops
 * that stream a body end when a send fails or, in the trickle, when the client closes. The rest of
 * the file serves the tests that use these servers. One helper snapshots a folder so a test can
 * compare its contents before and after. Others read the process's resident memory from /proc and
 * test whether a sanitizer is built in.
 */
#include "hostile_servers.h"

#include <cstring>
#include <fstream>

namespace hostile {

namespace {

// Builds a 200 image/jpeg head. Each line of `extra` must end in CRLF, and the lines go after
// Content-Type and before the Content-Length this function writes.
std::string PictureHead(size_t length, const std::string& extra) {
    return "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n" + extra +
           "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

std::string PictureText() { return runcheck::PictureText(kPictureSize, 9); }

}  // namespace

// Declares the full picture and then sends it one byte per send. WaitForClose(1) both paces the
// bytes and ends the loop as soon as the client hangs up, so an abandoned connection does not go
// on for kPictureSize waits.
void TrickleByteASecond(Peer& peer) {
    if (peer.ReadHead().empty()) return;
    if (!peer.Send(PictureHead(kPictureSize, ""))) return;
    const std::string picture = PictureText();
    for (char byte : picture) {
        if (!peer.Send(std::string(1, byte)) || peer.WaitForClose(1)) return;
    }
}

// Declares twice the picture's length, sends one copy in a single send, and returns, leaving the
// body at half its promised length.
void CloseMidBody(Peer& peer) {
    if (peer.ReadHead().empty()) return;
    const std::string picture = PictureText();
    peer.Send(PictureHead(2 * picture.size(), "") + picture);
}

// With neither Content-Length nor chunked coding, the body can only end when the connection
// closes, and this side never closes it.
void EndlessBody(Peer& peer) {
    if (peer.ReadHead().empty()) return;
    if (!peer.Send("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nConnection: close\r\n\r\n"))
        return;
    const std::string chunk = PictureText().substr(0, 64 * 1024);
    // Only a failed send, meaning the client has gone, ends this loop.
    while (peer.Send(chunk)) {
    }
}

// The head names 314572800 bytes, but the loop sends 64 KiB pieces until a send fails, so only the
// client can stop it.
void HugeDeclaredBody(Peer& peer) {
    if (peer.ReadHead().empty()) return;
    const std::string chunk = PictureText().substr(0, 64 * 1024);
    if (!peer.Send(PictureHead(300ull * 1024 * 1024, ""))) return;
    while (peer.Send(chunk)) {
    }
}

// Each filler line is about 115 bytes (name, number, 100 'f's, CRLF), so the loop stops after
// roughly nine thousand lines, just past 1 MiB.
void MegabyteOfHeaders(Peer& peer) {
    if (peer.ReadHead().empty()) return;
    std::string filler;
    for (int i = 0; filler.size() < 1024 * 1024; ++i)
        filler += "X-Filler-" + std::to_string(i) + ": " + std::string(100, 'f') + "\r\n";
    const std::string picture = PictureText();
    peer.Send(PictureHead(picture.size(), filler) + picture);
}

// Every cookie line has its own name, so a client cannot fold them into one.
void ThousandsOfCookies(Peer& peer) {
    if (peer.ReadHead().empty()) return;
    std::string cookies;
    for (int i = 0; i < kCookieLines; ++i)
        cookies += "Set-Cookie: c" + std::to_string(i) + "=v" + std::to_string(i) + "; Path=/\r\n";
    const std::string picture = PictureText();
    peer.Send(PictureHead(picture.size(), cookies) + picture);
}

// The extra line comes first, so the head carries a Content-Length of half the picture and then
// one of the whole, followed by the whole picture.
void TwoContentLengths(Peer& peer) {
    if (peer.ReadHead().empty()) return;
    const std::string picture = PictureText();
    peer.Send(PictureHead(picture.size(), "Content-Length: " + std::to_string(picture.size() / 2) + "\r\n") +
              picture);
}

void OneByteChunks(Peer& peer) {
    if (peer.ReadHead().empty()) return;
    if (!peer.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n")) return;
    std::string piece;
    // "1\r\na\r\n" is one chunk of size 1 holding 'a', which is 6 bytes on the wire per body byte.
    // A piece carries 16384 body bytes, so 512 pieces make 8 MiB of body in 48 MiB of traffic.
    for (int i = 0; i < 16 * 1024; ++i) piece += "1\r\na\r\n";
    for (size_t sent = 0; sent < kOneByteChunksSize; sent += 16 * 1024) {
        if (!peer.Send(piece)) return;
    }
    // The zero-size chunk and blank line end the chunked body. The client gets them only if all
    // 512 pieces went out.
    peer.Send("0\r\n\r\n");
}

void LargeBody(Peer& peer) {
    if (peer.ReadHead().empty()) return;
    if (!peer.Send(PictureHead(kLargeBodySize, ""))) return;
    const std::string piece(256 * 1024, 'b');
    // 32 MiB in 256 KiB pieces is 128 sends, and the loop stops early if the client goes away.
    for (size_t sent = 0; sent < kLargeBodySize; sent += piece.size()) {
        if (!peer.Send(piece)) return;
    }
}

// Maps each path under `folder`, relative to it, to "size time". Folders count as size 0. Two
// snapshots compare equal only if no entry was added, removed, resized or rewritten.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // The tick count's unit depends on the file clock. Its value is only compared between
        // snapshots, never read as a time.
        const auto when = entry.last_write_time().time_since_epoch().count();
        const auto size = entry.is_regular_file() ? entry.file_size() : 0;
        entries[fs::relative(entry.path(), folder).string()] =
            std::to_string(size) + " " + std::to_string(when);
    }
    return entries;
}

namespace {

// rfind(key, 0) == 0 tests that the line starts with key. stoll skips the spaces after the key and
// stops at " kB", so "VmRSS:   2048 kB" gives 2097152. A missing line gives 0.
long long StatusBytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::strlen(key))) * 1024;
    }
    return 0;
}

}  // namespace

long long PeakResidentBytes() { return StatusBytes("VmHWM:"); }

long long ResidentBytes() { return StatusBytes("VmRSS:"); }

bool ResetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    // On Linux, writing 5 to clear_refs resets the peak resident size (VmHWM) to the current one.
    clear << "5" << std::flush;
    // The reset counts as done only if the peak has dropped to within 4 MiB of the current size.
    // The slack covers memory that grows between the two reads.
    return clear.good() && PeakResidentBytes() <= ResidentBytes() + 4 * 1024 * 1024;
}

bool UnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

}  // namespace hostile
