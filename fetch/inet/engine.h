// The layer's one long-lived thread and the libcurl multi handle it drives.
// Every exchange of the process runs there, so they share one connection
// cache (idle connections are reused, HTTP/2 streams share a connection),
// one cache of resolved names, one TLS session cache and one CA store read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fetch/inet/curl_handles.h"
#include "fetch/inet/inet.h"

namespace inetlayer {

// The pieces of a streamed body on their way from the layer's thread to the
// thread that waits for the exchange, which hands them to the caller's sink:
// a sink that blocks (a stalled disk) then holds up its own exchange only.
// Past kBodyQueueBytes the exchange is paused until the waiting thread has
// caught up.
inline constexpr size_t kBodyQueueBytes = 1024 * 1024;
struct BodyQueue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<std::uint8_t>> pieces;
    size_t bytes = 0;
    bool paused = false;   // the layer's thread paused the transfer
    bool refused = false;  // the sink said no: the exchange is dropped
    bool ended = false;
};

// The TLS session cache every easy handle of the layer uses, and a count of
// the handles lent out for exchanges. The engine and every lent handle hold
// it, so the share is cleaned up only after the last handle set to use it,
// even one whose caller outlives the engine.
struct LentDeleter;
using LentEasy = std::unique_ptr<CURL, LentDeleter>;
struct Lending : std::enable_shared_from_this<Lending> {
    Lending();
    // Counts `easy` out, set to use the share; none stays none.
    LentEasy Lend(Easy easy);
    void Returned();
    // Waits until every lent handle came back, or `wait` passed.
    void AwaitAllBack(std::chrono::milliseconds wait);

    std::mutex shareMutex;  // libcurl's lock of the share: made before it, gone after it
    Share share;            // none when libcurl could not make one
    std::mutex mutex;       // guards out
    std::condition_variable returned;
    int out = 0;
};
// Cleans up a lent handle and counts it back in.
struct LentDeleter {
    std::shared_ptr<Lending> lending;
    void operator()(CURL* easy) const;
};

class Engine {
public:
    // Made at first use; ends when the layer is unloaded or at exit.
    static Engine& Get();
    // Stops taking exchanges, fails those under way and waits a moment for
    // their callers to hand back their handles, then frees what it holds.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // An easy handle from the pool of finished ones, or a new one; none
    // once the engine stops.
    LentEasy TakeEasy();
    // A handle whose exchange ended well, reset (its connection stays in
    // the cache) and kept for the next exchange.
    void GiveBack(LentEasy easy);

    // Runs the exchange `easy` is set up for on the layer thread and returns
    // its result once it ended. check(context), when given, is asked on the
    // layer thread while it runs; when it says so the exchange is dropped at
    // once (CURLE_ABORTED_BY_CALLBACK): an unfinished HTTP/1 connection is
    // then closed, never reused. An engine that stops fails it the same way.
    CURLcode Run(CURL* easy, KestrixInetAbortCheck check, void* context);
    // Run, with the body going through `queue`: on the calling thread, hands
    // each piece to sink(context, ...) as it comes, resuming the transfer
    // when the layer's thread paused it for a full queue.
    CURLcode RunStreaming(CURL* easy, KestrixInetAbortCheck check, void* context, BodyQueue& queue,
                          KestrixInetBodySink sink, void* sinkContext);
    // Called on the layer's thread from the body callback: queues a piece,
    // or says to pause (false) while the queue is full.
    static bool Enqueue(BodyQueue& queue, const char* data, size_t size);

private:
    struct Job;
    Engine();
    bool Stopping();
    void Loop();
    void FailAll();
    void TakeIncoming();
    void DropAborted();
    void NoteArrivals();
    void CloseIfStalled(Job* job);
    void WatchSockets(CURL* easy);
    bool SendAgain(Job* job, CURLcode result);
    void CollectFinished();
    void Finish(Job* job, CURLcode result);
    static void End(Job* job, CURLcode result);
    bool Submit(Job* job);
    CURLcode AwaitEnd(Job& job);
    void Resume(CURL* easy);
    void TakeResumes();
    void DropRefused();
    static void EndQueue(Job* job);
    static void DropPieces(Job* job);

    Multi multi_;
    std::shared_ptr<Lending> lending_;

    std::mutex mutex_;  // guards what follows
    bool stopping_ = false;
    std::vector<Job*> incoming_;
    std::vector<Easy> pool_;
    std::vector<CURL*> resumes_;  // paused transfers whose queue has room

    std::vector<Job*> active_;  // the layer thread's own
    std::vector<curl_socket_t> sockets_;  // the layer thread's own: libcurl's open sockets
    std::thread thread_;        // last: it runs as soon as it is made
};

}  // namespace inetlayer
