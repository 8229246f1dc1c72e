// The in-memory file and the two records that cross between a fetch and its
// worker.
#include <gtest/gtest.h>

#include "fetch/http_worker.h"
#include "fetch/memory_file.h"

namespace {

TEST(MemoryFile, ValuesComeBackInOrderWithTheirZeroBytes) {
    MemoryFile file;
    // Zero bytes at the start, middle and end, plus 0xFF, so a reader that stopped at a zero byte
    // would lose data.
    const Bytes body = {0, 'a', 0, 0xFF, 0};
    // Non-ASCII text, to show that multi-byte characters come back intact.
    MemWriteText(file, "前 text");
    MemWriteBytes(file, body);
    MemWriteText(file, "");
    MemWriteBytes(file, Bytes());
    // Reads start at the current position, which the writes left at the end.
    MemSeekStart(file);
    EXPECT_EQ(MemReadText(file), "前 text");
    EXPECT_EQ(MemReadBytes(file), body);
    EXPECT_EQ(MemReadText(file), "");
    EXPECT_EQ(MemReadBytes(file), Bytes());
    // The four reads consume the file exactly, leaving the position at its end.
    EXPECT_EQ(file.position, MemLength(file));
    // Past the end everything reads as empty.
    EXPECT_EQ(MemReadText(file), "");
}

TEST(MemoryFile, DamagedValuesReadAsEmptyAndEndTheFile) {
    MemoryFile written;
    MemWriteText(written, "a text of some length");
    struct Case {
        const char* name;
        Bytes data;
    };
    // A value cut short, a length cut short, and a length that claims more than the file holds.
    const Case cases[] = {
        {"cut inside the value", Bytes(written.data.begin(), written.data.end() - 3)},
        {"cut inside the length", Bytes(written.data.begin(), written.data.begin() + 4)},
        {"length beyond the file", [&] {
             Bytes d = written.data;
             d[8] = 0x7F;  // top byte of the little-endian length
             return d;
         }()},
    };
    for (const Case& c : cases) {
        // Each damaged file is read from position 0.
        MemoryFile file{c.data, 0};
        EXPECT_EQ(MemReadText(file), "") << c.name;
        // A damaged value moves the position to the end, so every later read is empty as well.
        EXPECT_EQ(file.position, MemLength(file)) << c.name;
    }
    // A byte array where a text is expected, and the other way round.
    MemoryFile mixed;
    MemWriteBytes(mixed, Bytes{'x'});
    MemSeekStart(mixed);
    // Values carry their kind, so reading the other kind gives an empty value instead of the
    // bytes.
    EXPECT_EQ(MemReadText(mixed), "");
    MemoryFile mixed2;
    MemWriteText(mixed2, "x");
    MemSeekStart(mixed2);
    EXPECT_EQ(MemReadBytes(mixed2), Bytes());
}

TEST(MemoryFile, DeletingAtThePositionShortensTheFile) {
    MemoryFile file;
    MemWriteText(file, "abc");
    MemSeekStart(file);
    // A count far past the 3-byte text removes only what is there, leaving an empty file.
    MemDeleteAtPosition(file, 1000);
    EXPECT_EQ(MemLength(file), 0u);
    EXPECT_EQ(MemReadText(file), "");
}

TEST(Records, RequestAndReplyRoundTripFromTheStart) {
    MemoryFile file;
    RequestRecord request;
    request.url = "http://h/p";
    request.method = "POST";
    request.proxy = "p:1";
    request.userName = "u";
    request.password = "w";
    request.extraHeaders = "X: 1\r\n";
    request.data = "a=1";
    request.cookies = "c=2";
    WriteRequestRecord(file, request);
    MemSeekStart(file);
    // The request opens with the marker, which must be read off before ReadRequestFields reads the
    // rest.
    EXPECT_EQ(MemReadText(file), "Quorvex");
    RequestRecord read;
    ReadRequestFields(file, read);
    EXPECT_EQ(read.url, request.url);
    EXPECT_EQ(read.method, request.method);
    EXPECT_EQ(read.proxy, request.proxy);
    EXPECT_EQ(read.userName, request.userName);
    EXPECT_EQ(read.password, request.password);
    EXPECT_EQ(read.extraHeaders, request.extraHeaders);
    EXPECT_EQ(read.data, request.data);
    EXPECT_EQ(read.cookies, request.cookies);

    // The reply replaces the request from the start of the same file.
    ReplyRecord reply;
    reply.headers = "HTTP/1.1 200 OK\r\n";
    reply.body = {1, 0, 2};
    reply.finalUrl = "http://127.0.0.1/";
    reply.failure = {.reason = "Failed writing header", .kind = "Failed writing received data to disk/application"};
    MemSeekStart(file);
    // Seeking to the start and deleting the whole length empties the file before the reply is
    // written.
    MemDeleteAtPosition(file, MemLength(file));
    WriteReplyRecord(file, reply);
    // There is no seek here; ReadReplyRecord still gets the reply that was just written.
    const ReplyRecord back = ReadReplyRecord(file);
    // The reply's marker differs from the request's, so a reader can tell which one the file
    // holds.
    EXPECT_EQ(back.marker, "Quorvex_OK");
    EXPECT_EQ(back.headers, reply.headers);
    EXPECT_EQ(back.body, reply.body);
    EXPECT_EQ(back.finalUrl, reply.finalUrl);
    EXPECT_EQ(back.failure.reason, reply.failure.reason);
    EXPECT_EQ(back.failure.kind, reply.failure.kind);
}

TEST(Records, AnEmptyFileReadsAsAnEmptyReply) {
    MemoryFile file;
    // With nothing written, every field reads as empty, the marker included.
    const ReplyRecord reply = ReadReplyRecord(file);
    EXPECT_EQ(reply.marker, "");
    EXPECT_EQ(reply.headers, "");
    EXPECT_TRUE(reply.body.empty());
}

// The worker leaves a file it does not recognise as it was, and answers a
// request it refuses with a refusal that says why: no reply either way.
TEST(Records, WorkerLeavesNoReplyForWhatItRefuses) {
    MemoryFile foreign;
    MemWriteText(foreign, "Quorvex?");
    MemWriteText(foreign, "http://127.0.0.1:1/");
    const Bytes before = foreign.data;
    // The marker is not the request's, so the worker leaves the bytes untouched.
    HttpWorker(foreign);
    EXPECT_EQ(foreign.data, before);

    MemoryFile refused;
    RequestRecord request;
    request.url = "http://127.0.0.1:1/";
    // PUT is refused, giving a refusal marker with the same kind as the rejected addresses, and no
    // body.
    request.method = "PUT";
    WriteRequestRecord(refused, request);
    HttpWorker(refused);
    const ReplyRecord refusal = ReadReplyRecord(refused);
    EXPECT_EQ(refusal.marker, kRefusalMarker);
    EXPECT_TRUE(refusal.body.empty());
    EXPECT_EQ(refusal.failure.reason, "URL rejected: Unsupported request method");
    EXPECT_EQ(refusal.failure.kind, kRefusedAddressKind);
}

}  // namespace
