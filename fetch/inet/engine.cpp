#include "fetch/inet/engine.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace inetlayer {

namespace {

// Finished handles kept for reuse; more would only hold memory.
constexpr size_t kPoolSize = 8;
// HTTP/1.1 transfers to one host beyond this wait for a connection.
constexpr long kConnectionsPerHost = 4;
// How long the thread sleeps at most while exchanges run: it also asks
// their abort checks then. With none it sleeps until woken.
constexpr int kPollMilliseconds = 50;
constexpr int kIdleMilliseconds = 60 * 60 * 1000;
// What an exchange ends with when the engine stops under it.
constexpr CURLcode kStopped = CURLE_ABORTED_BY_CALLBACK;
// How long a stopping engine waits for callers to hand back their handles.
// Woken with a failure they do so at once; one held up in its body sink is
// not waited for longer: its handle keeps the share alive on its own.
constexpr std::chrono::milliseconds kHandBackWait{5000};
// A connection on which nothing arrived for this long while an exchange on
// it was dropped unfinished counts as one that stopped answering.
constexpr std::chrono::milliseconds kStalled{1000};

// The two ends of a connection, as far as the exchange or socket tells.
struct Endpoints {
    std::string peer;
    long peerPort = 0;
    long localPort = 0;
    bool operator==(const Endpoints&) const = default;

    static Endpoints Of(curl_socket_t socket) {
        sockaddr_storage local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
            getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
            return {};
        char host[NI_MAXHOST] = {}, service[NI_MAXSERV] = {}, localService[NI_MAXSERV] = {};
        if (getnameinfo(reinterpret_cast<sockaddr*>(&peer), peerSize, host, sizeof host, service,
                        sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0 ||
            getnameinfo(reinterpret_cast<sockaddr*>(&local), localSize, nullptr, 0, localService,
                        sizeof localService, NI_NUMERICSERV) != 0)
            return {};
        return {host, std::atol(service), std::atol(localService)};
    }
};

Endpoints EndpointsOf(CURL* easy) {
    char* peer = nullptr;
    Endpoints ends;
    curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &peer);
    curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &ends.peerPort);
    curl_easy_getinfo(easy, CURLINFO_LOCAL_PORT, &ends.localPort);
    ends.peer = peer ? peer : "";
    return ends;
}

}  // namespace

struct Engine::Job {
    Job(CURL* e, KestrixInetAbortCheck c, void* x) : easy(e), check(c), context(x) {}
    CURL* easy;
    KestrixInetAbortCheck check;
    void* context;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    CURLcode result = CURLE_OK;
    // The layer thread's own: bytes that arrived so far, and when last.
    curl_off_t arrived = 0;
    std::chrono::steady_clock::time_point lastArrival = std::chrono::steady_clock::now();
    bool sendAgain = false;  // its connection was closed as stalled
    BodyQueue* queue = nullptr;  // for a streamed body
};

Lending::Lending() : share(curl_share_init()) {
    if (!share) return;
    // Handles are set up and cleaned up on the callers' threads.
    curl_share_setopt(share.get(), CURLSHOPT_LOCKFUNC,
                      +[](CURL*, curl_lock_data, curl_lock_access, void* lending) {
                          static_cast<Lending*>(lending)->shareMutex.lock();
                      });
    curl_share_setopt(share.get(), CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data, void* lending) {
        static_cast<Lending*>(lending)->shareMutex.unlock();
    });
    curl_share_setopt(share.get(), CURLSHOPT_USERDATA, this);
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

LentEasy Lending::Lend(Easy easy) {
    if (!easy) return {};
    if (share) curl_easy_setopt(easy.get(), CURLOPT_SHARE, share.get());
    std::lock_guard<std::mutex> lock(mutex);
    ++out;
    return LentEasy(easy.release(), LentDeleter{shared_from_this()});
}

void Lending::Returned() {
    std::lock_guard<std::mutex> lock(mutex);
    --out;
    returned.notify_all();
}

void Lending::AwaitAllBack(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex);
    returned.wait_for(lock, wait, [this] { return out == 0; });
}

void LentDeleter::operator()(CURL* easy) const {
    curl_easy_cleanup(easy);
    lending->Returned();
}

// A static of the layer: the C++ run-time destroys it when the layer is
// unloaded or, when it never is, at exit(), so its thread never runs on in
// code that is gone and its sockets are closed. libcurl (and with it
// OpenSSL) is initialised before the engine is made, so at exit the engine
// ends before their own exit handlers tear them down. The engine is not
// tied to the open sessions: the program opens one per exchange, and the
// connection and TLS caches must outlive it.
Engine& Engine::Get() {
    InitCurlOnce();
    static Engine engine;
    return engine;
}

Engine::Engine() : multi_(curl_multi_init()), lending_(std::make_shared<Lending>()) {
    if (!multi_) {
        stopping_ = true;  // every exchange fails
        return;
    }
    curl_multi_setopt(multi_.get(), CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    curl_multi_setopt(multi_.get(), CURLMOPT_MAX_HOST_CONNECTIONS, kConnectionsPerHost);
    thread_ = std::thread([this] { Loop(); });
}

// Callers whose exchanges fail here hand back their handles at once; the
// pooled ones use the share too, and the multi handle closes the cached
// connections. The share goes with the last handle that uses it.
Engine::~Engine() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        if (multi_) curl_multi_wakeup(multi_.get());
    }
    if (thread_.joinable()) thread_.join();
    lending_->AwaitAllBack(kHandBackWait);
    pool_.clear();
    multi_.reset();
    lending_.reset();
}

// Under the lock, so that a stopping engine waits for every handle it lent.
LentEasy Engine::TakeEasy() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return {};
    if (pool_.empty()) return lending_->Lend(NewEasy());
    Easy easy = std::move(pool_.back());
    pool_.pop_back();
    return lending_->Lend(std::move(easy));
}

void Engine::GiveBack(LentEasy easy) {
    curl_easy_reset(easy.get());
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || pool_.size() >= kPoolSize) return;
    pool_.emplace_back(easy.release());
    lending_->Returned();
}

CURLcode Engine::Run(CURL* easy, KestrixInetAbortCheck check, void* context) {
    Job job(easy, check, context);
    if (!Submit(&job)) return kStopped;
    return AwaitEnd(job);
}

bool Engine::Stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopping_;
}

void Engine::Loop() {
    while (!Stopping()) {
        TakeIncoming();
        DropAborted();
        DropRefused();
        TakeResumes();
        int running = 0;
        curl_multi_perform(multi_.get(), &running);
        NoteArrivals();
        CollectFinished();
        curl_multi_poll(multi_.get(), nullptr, 0, active_.empty() ? kIdleMilliseconds : kPollMilliseconds,
                        nullptr);
    }
    FailAll();
}

// Exchanges waiting to start and those under way fail at once, and leave
// the multi handle before it goes. A streamed body's queued pieces are
// dropped: its caller returns without handing them to its sink.
void Engine::FailAll() {
    std::vector<Job*> waiting;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting.swap(incoming_);
    }
    for (Job* job : waiting) End(job, kStopped);
    while (!active_.empty()) {
        DropPieces(active_.back());
        Finish(active_.back(), kStopped);
    }
}

void Engine::TakeIncoming() {
    std::vector<Job*> jobs;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs.swap(incoming_);
    }
    for (Job* job : jobs) {
        if (curl_multi_add_handle(multi_.get(), job->easy) == CURLM_OK)
            active_.push_back(job);
        else
            End(job, CURLE_OUT_OF_MEMORY);
    }
}

void Engine::DropAborted() {
    std::vector<Job*> aborted;
    for (Job* job : active_) {
        if (job->check && job->check(job->context)) aborted.push_back(job);
    }
    for (Job* job : aborted) {
        CloseIfStalled(job);
        Finish(job, CURLE_ABORTED_BY_CALLBACK);
    }
}

void Engine::NoteArrivals() {
    const auto now = std::chrono::steady_clock::now();
    for (Job* job : active_) {
        curl_off_t body = 0;
        long head = 0;
        curl_easy_getinfo(job->easy, CURLINFO_SIZE_DOWNLOAD_T, &body);
        curl_easy_getinfo(job->easy, CURLINFO_HEADER_SIZE, &head);
        if (body + head == job->arrived) continue;
        job->arrived = body + head;
        job->lastArrival = now;
    }
}

// Dropping an HTTP/2 exchange only resets its stream: the connection stays
// in the cache and every later exchange to that server would be sent into
// it. When nothing came over it lately for any exchange, the server (or
// something on the way) stopped answering on it: shutting the socket down
// makes libcurl close it, so later exchanges open a new one, and those
// still waiting on it that got nothing yet are sent again over that.
// PING frames would not tell: libcurl sends them only when asked and
// never waits for their answer.
void Engine::CloseIfStalled(Job* job) {
    const Endpoints ends = EndpointsOf(job->easy);
    if (ends.localPort <= 0) return;  // not connected
    const auto quietSince = std::chrono::steady_clock::now() - kStalled;
    for (Job* other : active_) {
        if (other->lastArrival > quietSince && EndpointsOf(other->easy) == ends) return;
    }
    for (curl_socket_t socket : sockets_) {
        if (Endpoints::Of(socket) == ends) shutdown(socket, SHUT_RDWR);
    }
    for (Job* other : active_) {
        if (other != job && other->arrived == 0 && EndpointsOf(other->easy) == ends) other->sendAgain = true;
    }
}

// An exchange that got nothing at all over a connection closed as stalled
// starts over (on another connection): nothing of it reached the caller.
bool Engine::SendAgain(Job* job, CURLcode result) {
    if (!job->sendAgain || result == CURLE_OK || job->arrived != 0) return false;
    job->sendAgain = false;
    job->lastArrival = std::chrono::steady_clock::now();
    curl_multi_remove_handle(multi_.get(), job->easy);
    if (curl_multi_add_handle(multi_.get(), job->easy) != CURLM_OK) Finish(job, result);
    return true;
}

// libcurl tells no socket of an exchange under way; the layer keeps its
// own list of the sockets libcurl opened and has not closed yet.
void Engine::WatchSockets(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION,
                     +[](void* engine, curl_socket_t socket, curlsocktype) {
                         static_cast<Engine*>(engine)->sockets_.push_back(socket);
                         return static_cast<int>(CURL_SOCKOPT_OK);
                     });
    curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, this);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, +[](void* engine, curl_socket_t socket) {
        std::vector<curl_socket_t>& sockets = static_cast<Engine*>(engine)->sockets_;
        sockets.erase(std::remove(sockets.begin(), sockets.end(), socket), sockets.end());
        return close(socket);
    });
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
}

void Engine::CollectFinished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        Job* job = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &job);
        const CURLcode result = message->data.result;
        if (job && !SendAgain(job, result)) Finish(job, result);
    }
}

void Engine::Finish(Job* job, CURLcode result) {
    // Removing an unfinished transfer closes its connection (HTTP/1) or
    // resets its stream (HTTP/2); QUICK_EXIT keeps a hung name look-up from
    // holding this thread.
    curl_multi_remove_handle(multi_.get(), job->easy);
    active_.erase(std::remove(active_.begin(), active_.end(), job), active_.end());
    End(job, result);
}

// Wakes the thread that waits for the exchange: its job may go at once.
void Engine::End(Job* job, CURLcode result) {
    EndQueue(job);
    std::lock_guard<std::mutex> lock(job->mutex);
    job->result = result;
    job->done = true;
    job->ended.notify_one();
}

// False once the engine stops. The wake-up is sent under the lock: the
// multi handle is still there as long as the engine is not stopping.
bool Engine::Submit(Job* job) {
    curl_easy_setopt(job->easy, CURLOPT_PRIVATE, job);
    WatchSockets(job->easy);
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    incoming_.push_back(job);
    curl_multi_wakeup(multi_.get());
    return true;
}

CURLcode Engine::AwaitEnd(Job& job) {
    std::unique_lock<std::mutex> lock(job.mutex);
    job.ended.wait(lock, [&job] { return job.done; });
    return job.result;
}

CURLcode Engine::RunStreaming(CURL* easy, KestrixInetAbortCheck check, void* context, BodyQueue& queue,
                              KestrixInetBodySink sink, void* sinkContext) {
    Job job(easy, check, context);
    job.queue = &queue;
    if (!Submit(&job)) return kStopped;
    std::unique_lock<std::mutex> lock(queue.mutex);
    for (;;) {
        queue.changed.wait(lock, [&queue] { return !queue.pieces.empty() || queue.ended; });
        if (queue.pieces.empty()) break;
        std::vector<std::uint8_t> piece = std::move(queue.pieces.front());
        queue.pieces.pop_front();
        queue.bytes -= piece.size();
        const bool wasPaused = queue.paused && queue.bytes <= kBodyQueueBytes / 4;
        if (wasPaused) queue.paused = false;
        // The engine is told only while the exchange runs: once it ended
        // (or the engine stopped) the engine may be gone.
        if (wasPaused && !queue.ended) Resume(easy);
        const bool refused = queue.refused;
        lock.unlock();
        const bool taken = refused || sink(sinkContext, piece.data(), static_cast<DWORD>(piece.size()));
        lock.lock();
        if (!taken) {
            queue.refused = true;
            if (!queue.ended) curl_multi_wakeup(multi_.get());
        }
    }
    lock.unlock();
    const CURLcode result = AwaitEnd(job);
    // A sink that said no fails the exchange even when the last piece came.
    return queue.refused ? CURLE_WRITE_ERROR : result;
}

bool Engine::Enqueue(BodyQueue& queue, const char* data, size_t size) {
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (queue.bytes >= kBodyQueueBytes) {
        queue.paused = true;
        return false;
    }
    queue.pieces.emplace_back(data, data + size);
    queue.bytes += size;
    queue.changed.notify_one();
    return true;
}

void Engine::Resume(CURL* easy) {
    std::lock_guard<std::mutex> lock(mutex_);
    resumes_.push_back(easy);
    curl_multi_wakeup(multi_.get());
}

// Only transfers still running: a handle that ended may be gone.
void Engine::TakeResumes() {
    std::vector<CURL*> resumes;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        resumes.swap(resumes_);
    }
    for (CURL* easy : resumes) {
        const bool running = std::any_of(active_.begin(), active_.end(), [easy](Job* job) { return job->easy == easy; });
        if (running) curl_easy_pause(easy, CURLPAUSE_CONT);
    }
}

void Engine::DropRefused() {
    std::vector<Job*> refused;
    for (Job* job : active_) {
        if (!job->queue) continue;
        std::lock_guard<std::mutex> lock(job->queue->mutex);
        if (job->queue->refused) refused.push_back(job);
    }
    for (Job* job : refused) Finish(job, CURLE_WRITE_ERROR);
}

void Engine::EndQueue(Job* job) {
    if (!job->queue) return;
    std::lock_guard<std::mutex> lock(job->queue->mutex);
    job->queue->ended = true;
    job->queue->changed.notify_one();
}

void Engine::DropPieces(Job* job) {
    if (!job->queue) return;
    std::lock_guard<std::mutex> lock(job->queue->mutex);
    job->queue->pieces.clear();
    job->queue->bytes = 0;
}

}  // namespace inetlayer
