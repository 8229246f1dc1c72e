/*
 * Stores values in a MemoryFile as tagged, length-prefixed runs and reads them back, then builds
 * the request and reply records from those values. Every write and read works at the position.
 * Writing overwrites from the position and only ever grows the data, so a record written over a
 * longer one leaves the old tail in place. A read that finds a wrong tag or too few bytes moves
 * the position to the end, so every later read of that file also comes back empty.
 */
#include "fetch/memory_file.h"

#include <algorithm>

namespace {

// The tag keeps text and bytes apart: reading a Text where Bytes were written fails and reads as
// empty.
constexpr unsigned char kTextType = 'T';
constexpr unsigned char kBytesType = 'B';
constexpr size_t kLengthSize = 8;

void WriteRaw(MemoryFile& file, const unsigned char* bytes, size_t count) {
    // `end` is where the position lands; resize only grows, so bytes past `end` from earlier
    // writes stay.
    const size_t end = file.position + count;
    if (file.data.size() < end) file.data.resize(end);
    std::copy(bytes, bytes + count, file.data.begin() + static_cast<std::ptrdiff_t>(file.position));
    file.position = end;
}

void WriteValue(MemoryFile& file, unsigned char type, const unsigned char* bytes, size_t count) {
    // The type byte is followed by the count in 8 little-endian bytes: 300 (0x12C) is stored as 2C
    // 01 00 00 00 00 00 00.
    unsigned char head[1 + kLengthSize] = {type};
    for (size_t i = 0; i < kLengthSize; ++i) head[1 + i] = static_cast<unsigned char>(uint64_t{count} >> (8 * i));
    WriteRaw(file, head, sizeof head);
    WriteRaw(file, bytes, count);
}

// The value's bytes as [begin, end) of the data; false when there is none.
bool ReadValue(MemoryFile& file, unsigned char type, size_t& begin, size_t& end) {
    // `left` is 0 when the position is past the end, so the subtraction cannot wrap.
    const size_t left = file.data.size() - std::min(file.position, file.data.size());
    if (left < 1 + kLengthSize || file.data[file.position] != type) {
        file.position = file.data.size();
        return false;
    }
    uint64_t count = 0;
    for (size_t i = 0; i < kLengthSize; ++i) count |= uint64_t{file.data[file.position + 1 + i]} << (8 * i);
    // Checking against the bytes left after the 9-byte head, and not as position plus count, keeps
    // a huge count from wrapping: with 20 bytes left, any count over 11 fails.
    if (count > left - 1 - kLengthSize) {
        file.position = file.data.size();
        return false;
    }
    begin = file.position + 1 + kLengthSize;
    end = begin + count;
    file.position = end;
    return true;
}

}  // namespace

void MemSeekStart(MemoryFile& file) { file.position = 0; }

size_t MemLength(const MemoryFile& file) { return file.data.size(); }

// Both start and count are clamped to the data, so a position past the end deletes nothing; the
// position itself does not move.
void MemDeleteAtPosition(MemoryFile& file, size_t count) {
    const size_t at = std::min(file.position, file.data.size());
    const size_t end = at + std::min(count, file.data.size() - at);
    file.data.erase(file.data.begin() + static_cast<std::ptrdiff_t>(at),
                    file.data.begin() + static_cast<std::ptrdiff_t>(end));
}

void MemWriteText(MemoryFile& file, const Text& text) {
    // The chars go in as raw bytes, with no terminating zero.
    WriteValue(file, kTextType, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

void MemWriteBytes(MemoryFile& file, const Bytes& bytes) {
    WriteValue(file, kBytesType, bytes.data(), bytes.size());
}

Text MemReadText(MemoryFile& file) {
    size_t begin = 0, end = 0;
    if (!ReadValue(file, kTextType, begin, end)) return Text();
    return Text(file.data.begin() + static_cast<std::ptrdiff_t>(begin),
                file.data.begin() + static_cast<std::ptrdiff_t>(end));
}

Bytes MemReadBytes(MemoryFile& file) {
    size_t begin = 0, end = 0;
    if (!ReadValue(file, kBytesType, begin, end)) return Bytes();
    return Bytes(file.data.begin() + static_cast<std::ptrdiff_t>(begin),
                 file.data.begin() + static_cast<std::ptrdiff_t>(end));
}

void WriteRequestRecord(MemoryFile& file, const RequestRecord& record) {
    MemSeekStart(file);
    // The marker comes first, then the eight texts in the order ReadRequestFields reads them.
    for (const Text* field : {&record.marker, &record.url, &record.method, &record.proxy,
                              &record.userName, &record.password, &record.extraHeaders,
                              &record.data, &record.cookies})
        MemWriteText(file, *field);
}

void ReadRequestFields(MemoryFile& file, RequestRecord& record) {
    for (Text* field : {&record.url, &record.method, &record.proxy, &record.userName,
                        &record.password, &record.extraHeaders, &record.data, &record.cookies})
        *field = MemReadText(file);
}

void WriteReplyRecord(MemoryFile& file, const ReplyRecord& record) {
    MemSeekStart(file);
    // Room for the whole record first: grown value by value, the data would
    // move (a large body held twice more) for the short values after it.
    size_t bytes = 0;
    // Each value takes a 9-byte head plus its bytes: a 1000-byte body and five 10-byte texts need
    // 6*9 + 1000 + 50 = 1104 bytes.
    for (const size_t count : {record.marker.size(), record.headers.size(), record.body.size(),
                               record.finalUrl.size(), record.failure.reason.size(),
                               record.failure.kind.size()})
        bytes += 1 + kLengthSize + count;
    file.data.reserve(bytes);
    MemWriteText(file, record.marker);
    MemWriteText(file, record.headers);
    MemWriteBytes(file, record.body);
    MemWriteText(file, record.finalUrl);
    MemWriteText(file, record.failure.reason);
    MemWriteText(file, record.failure.kind);
}

// The marker is returned as written, so a refusal reads back with its own marker. A missing head
// empties its field and every field after it.
ReplyRecord ReadReplyRecord(MemoryFile& file) {
    MemSeekStart(file);
    ReplyRecord record;
    record.marker = MemReadText(file);
    record.headers = MemReadText(file);
    record.body = MemReadBytes(file);
    record.finalUrl = MemReadText(file);
    record.failure.reason = MemReadText(file);
    record.failure.kind = MemReadText(file);
    return record;
}
