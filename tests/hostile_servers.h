// Behaviours of a scripted server that misbehave on purpose, at the byte
// level, and what the hostile tests share: a site of ordinary pages and
// pictures, a picture maker and a listing of a folder's whole contents.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "common/text.h"
#include "loopback_site.h"
#include "scripted_server.h"
#include "test_pictures.h"

namespace hostile {

using fetchtest::ConnectionLog;
using fetchtest::NeverAnswer;
using fetchtest::Peer;
using fetchtest::ScriptedServer;

// The behaviours, besides NeverAnswer.
// Promises a body and sends one byte of it a second.
void TrickleByteASecond(Peer& peer);
// Promises 400000 bytes, sends half and closes.
void CloseMidBody(Peer& peer);
// A body without a length that never ends.
void EndlessBody(Peer& peer);
// Names a length of 300 MiB and then sends without end.
void HugeDeclaredBody(Peer& peer);
// 1 MB of header lines before a picture.
void MegabyteOfHeaders(Peer& peer);
// Thousands of Set-Cookie lines before a picture.
void ThousandsOfCookies(Peer& peer);
// Two Content-Length lines that disagree.
void TwoContentLengths(Peer& peer);
// A chunked body of kOneByteChunksSize bytes, one byte per chunk.
void OneByteChunks(Peer& peer);
// A body of kLargeBodySize bytes with its length, in large pieces.
void LargeBody(Peer& peer);

inline constexpr size_t kOneByteChunksSize = 8 * 1024 * 1024;
inline constexpr size_t kLargeBodySize = 32 * 1024 * 1024;

inline constexpr int kCookieLines = 5000;

// A JPEG-like picture of `size` bytes: a zero byte early, as real ones have.
using runcheck::Picture;
inline constexpr size_t kPictureSize = 300000;  // kept as 292 KB

// An ordinary site: fixed bodies and redirects by path, a bare 404
// otherwise; every request's target and header lines are recorded.
using Site = fetchtest::LoopbackSite;

// Every file and folder under `folder` with its size and modification time,
// by path relative to it.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder);

// The process's peak resident memory so far, in bytes (0 when unknown).
long long PeakResidentBytes();
// The process's resident memory now, in bytes (0 when unknown).
long long ResidentBytes();
// Starts the peak over from the memory resident now; false when the
// system does not let it.
bool ResetPeakResident();

// True in builds with a sanitizer, whose shadow memory and quarantine make
// resident memory say little about the program's own.
bool UnderSanitizer();

}  // namespace hostile
