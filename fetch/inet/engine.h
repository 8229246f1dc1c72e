// The layer's one long-lived thread and the libcurl multi handle it drives.
// Every exchange of the process runs there, so they share one connection
// cache (idle connections are reused, HTTP/2 streams share a connection),
// one cache of resolved names, one TLS session cache and one CA store read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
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

class Engine {
public:
    // Made at first use; it stops its thread when the process ends.
    static Engine& Get();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // An easy handle from the pool of finished ones, or a new one.
    Easy TakeEasy();
    // A handle whose exchange ended well, reset (its connection stays in
    // the cache) and kept for the next exchange.
    void GiveBack(Easy easy);

    // Runs the exchange `easy` is set up for on the layer thread and returns
    // its result once it ended. check(context), when given, is asked on the
    // layer thread while it runs; when it says so the exchange is dropped at
    // once (CURLE_ABORTED_BY_CALLBACK): an unfinished HTTP/1 connection is
    // then closed, never reused.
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
    void Loop();
    void TakeIncoming();
    void DropAborted();
    void NoteArrivals();
    void CloseIfStalled(Job* job);
    void WatchSockets(CURL* easy);
    bool SendAgain(Job* job, CURLcode result);
    void CollectFinished();
    void Finish(Job* job, CURLcode result);
    void Submit(Job* job);
    CURLcode AwaitEnd(Job& job);
    void Resume(CURL* easy);
    void TakeResumes();
    void DropRefused();
    static void EndQueue(Job* job);

    CURLM* multi_ = nullptr;
    CURLSH* share_ = nullptr;  // TLS sessions, for every easy handle
    std::mutex shareMutex_;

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
