// The in-memory file on arbitrary bytes. Values written one after another
// read back equal, records too; and reading any bytes at all as values or
// records never reads past the data and always comes to an end.
#include "fetch/memory_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

struct Value {
    bool isText;
    Bytes bytes;
};

// The input cut into values: a head byte gives the type (low bit) and the
// length (the rest), then that many bytes or what is left.
std::vector<Value> CutIntoValues(const uint8_t* data, size_t size) {
    std::vector<Value> values;
    size_t i = 0;
    while (i < size) {
        const uint8_t head = data[i++];
        const size_t length = std::min<size_t>(head >> 1, size - i);
        values.push_back({(head & 1) != 0, Bytes(data + i, data + i + length)});
        i += length;
    }
    return values;
}

Text AsText(const Bytes& bytes) { return Text(bytes.begin(), bytes.end()); }

void RoundTrip(const uint8_t* data, size_t size) {
    const std::vector<Value> values = CutIntoValues(data, size);
    MemoryFile file;
    // Something longer already there: writing from the start overwrites it.
    file.data.assign(10 * size + 9, 0xAB);
    size_t written = 0;
    for (const Value& v : values) {
        if (v.isText)
            MemWriteText(file, AsText(v.bytes));
        else
            MemWriteBytes(file, v.bytes);
        written += 9 + v.bytes.size();
    }
    Check(file.position == written);
    MemDeleteAtPosition(file, MemLength(file));
    Check(MemLength(file) == written);

    MemSeekStart(file);
    for (const Value& v : values) {
        if (v.isText)
            Check(MemReadText(file) == AsText(v.bytes));
        else
            Check(MemReadBytes(file) == v.bytes);
    }
    Check(MemReadText(file).empty() && MemReadBytes(file).empty());
    Check(file.position == MemLength(file));

    // A value read as the other type reads as empty and ends the reading.
    if (!values.empty()) {
        MemSeekStart(file);
        if (values[0].isText)
            Check(MemReadBytes(file).empty());
        else
            Check(MemReadText(file).empty());
        Check(file.position == MemLength(file));
    }

    // The two records, with fields taken from the values.
    auto field = [&](size_t i) { return i < values.size() ? AsText(values[i].bytes) : Text(); };
    RequestRecord request;
    request.url = field(0);
    request.method = field(1);
    request.proxy = field(2);
    request.userName = field(3);
    request.password = field(4);
    request.extraHeaders = field(5);
    request.data = field(6);
    request.cookies = field(7);
    MemoryFile requestFile;
    WriteRequestRecord(requestFile, request);
    MemSeekStart(requestFile);
    Check(MemReadText(requestFile) == kRequestMarker);
    RequestRecord back;
    ReadRequestFields(requestFile, back);
    Check(back.url == request.url && back.method == request.method &&
          back.proxy == request.proxy && back.userName == request.userName &&
          back.password == request.password && back.extraHeaders == request.extraHeaders &&
          back.data == request.data && back.cookies == request.cookies);

    // The worker empties the file before it writes its reply.
    ReplyRecord reply;
    reply.headers = field(8);
    reply.body = Bytes(data, data + size);
    MemSeekStart(requestFile);
    MemDeleteAtPosition(requestFile, MemLength(requestFile));
    WriteReplyRecord(requestFile, reply);
    const ReplyRecord replyBack = ReadReplyRecord(requestFile);
    Check(replyBack.marker == kReplyMarker && replyBack.headers == reply.headers &&
          replyBack.body == reply.body);
}

void ReadAnything(const uint8_t* data, size_t size) {
    MemoryFile file;
    file.data = Bytes(data, data + size);  // exactly as long as the input
    ReplyRecord reply = ReadReplyRecord(file);
    Check(reply.marker.size() + reply.headers.size() + reply.body.size() <= size);
    Check(file.position <= size);

    // Values of alternating types until the data runs out; every read moves on.
    MemSeekStart(file);
    size_t total = 0;
    for (int i = 0; file.position < MemLength(file); ++i) {
        const size_t before = file.position;
        total += i % 2 ? MemReadBytes(file).size() : MemReadText(file).size();
        Check(file.position > before && file.position <= size);
    }
    Check(total <= size);

    // Deleting at any position, even past the end, stays inside the data.
    file.position = size ? data[0] % (size + 2) : 0;
    MemDeleteAtPosition(file, size ? data[size - 1] : 0);
    Check(MemLength(file) <= size);
    (void)MemReadText(file);
    Check(file.position <= MemLength(file));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RoundTrip(data, size);
    ReadAnything(data, size);
    return 0;
}
