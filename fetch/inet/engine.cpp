#include "fetch/inet/engine.h"

#include <algorithm>

namespace kinet {

namespace {

// Finished handles kept for reuse; more would only hold memory.
constexpr size_t kPoolSize = 8;
// HTTP/1.1 transfers to one host beyond this wait for a connection.
constexpr long kConnectionsPerHost = 4;
// How long the thread sleeps at most: it also asks the abort checks then.
constexpr int kPollMilliseconds = 50;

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
    BodyQueue* queue = nullptr;  // for a streamed body
};

Engine& Engine::Get() {
    // libcurl (and with it OpenSSL) is initialised before the engine is made,
    // so the engine's end at exit comes before their own clean-up.
    InitCurlOnce();
    static Engine engine;
    return engine;
}

Engine::Engine() : multi_(curl_multi_init()), share_(curl_share_init()) {
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, kConnectionsPerHost);
    if (share_) {
        // Handles are set up and cleaned up on the callers' threads.
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC,
                          +[](CURL*, curl_lock_data, curl_lock_access, void* engine) {
                              static_cast<Engine*>(engine)->shareMutex_.lock();
                          });
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data, void* engine) {
            static_cast<Engine*>(engine)->shareMutex_.unlock();
        });
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    thread_ = std::thread([this] { Loop(); });
}

// At exit: the thread leaves libcurl before libcurl and OpenSSL are torn
// down. Exchanges still running are left as they are (their callers, if
// any, are abandoned workers that never wake), and so are the handles.
Engine::~Engine() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    thread_.join();
}

Easy Engine::TakeEasy() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!pool_.empty()) {
            Easy easy = std::move(pool_.back());
            pool_.pop_back();
            return easy;
        }
    }
    Easy easy = NewEasy();
    if (easy && share_) curl_easy_setopt(easy.get(), CURLOPT_SHARE, share_);
    return easy;
}

void Engine::GiveBack(Easy easy) {
    curl_easy_reset(easy.get());
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    if (share_) curl_easy_setopt(easy.get(), CURLOPT_SHARE, share_);
    std::lock_guard<std::mutex> lock(mutex_);
    if (pool_.size() < kPoolSize) pool_.push_back(std::move(easy));
}

CURLcode Engine::Run(CURL* easy, KestrixInetAbortCheck check, void* context) {
    Job job(easy, check, context);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &job);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        incoming_.push_back(&job);
    }
    curl_multi_wakeup(multi_);
    std::unique_lock<std::mutex> lock(job.mutex);
    job.ended.wait(lock, [&job] { return job.done; });
    return job.result;
}

void Engine::Loop() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
        }
        TakeIncoming();
        DropAborted();
        DropRefused();
        TakeResumes();
        int running = 0;
        curl_multi_perform(multi_, &running);
        CollectFinished();
        curl_multi_poll(multi_, nullptr, 0, kPollMilliseconds, nullptr);
    }
}

void Engine::TakeIncoming() {
    std::vector<Job*> jobs;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs.swap(incoming_);
    }
    for (Job* job : jobs) {
        const CURLMcode added = curl_multi_add_handle(multi_, job->easy);
        if (added != CURLM_OK) {
            std::lock_guard<std::mutex> lock(job->mutex);
            job->done = true;
            job->result = CURLE_OUT_OF_MEMORY;
            job->ended.notify_one();
            continue;
        }
        active_.push_back(job);
    }
}

void Engine::DropAborted() {
    std::vector<Job*> aborted;
    for (Job* job : active_) {
        if (job->check && job->check(job->context)) aborted.push_back(job);
    }
    for (Job* job : aborted) Finish(job, CURLE_ABORTED_BY_CALLBACK);
}

void Engine::CollectFinished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        Job* job = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &job);
        const CURLcode result = message->data.result;
        if (job) Finish(job, result);
    }
}

void Engine::Finish(Job* job, CURLcode result) {
    // Removing an unfinished transfer closes its connection (HTTP/1) or
    // resets its stream (HTTP/2); QUICK_EXIT keeps a hung name look-up from
    // holding this thread.
    curl_multi_remove_handle(multi_, job->easy);
    active_.erase(std::remove(active_.begin(), active_.end(), job), active_.end());
    EndQueue(job);
    std::lock_guard<std::mutex> lock(job->mutex);
    job->result = result;
    job->done = true;
    job->ended.notify_one();
}

void Engine::Submit(Job* job) {
    curl_easy_setopt(job->easy, CURLOPT_PRIVATE, job);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        incoming_.push_back(job);
    }
    curl_multi_wakeup(multi_);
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
    Submit(&job);
    std::unique_lock<std::mutex> lock(queue.mutex);
    for (;;) {
        queue.changed.wait(lock, [&queue] { return !queue.pieces.empty() || queue.ended; });
        if (queue.pieces.empty()) break;
        std::vector<std::uint8_t> piece = std::move(queue.pieces.front());
        queue.pieces.pop_front();
        queue.bytes -= piece.size();
        const bool wasPaused = queue.paused && queue.bytes <= kBodyQueueBytes / 4;
        if (wasPaused) queue.paused = false;
        const bool refused = queue.refused;
        lock.unlock();
        if (wasPaused) Resume(easy);
        if (!refused && !sink(sinkContext, piece.data(), static_cast<DWORD>(piece.size()))) {
            lock.lock();
            queue.refused = true;
            lock.unlock();
            curl_multi_wakeup(multi_);
        }
        lock.lock();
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
    {
        std::lock_guard<std::mutex> lock(mutex_);
        resumes_.push_back(easy);
    }
    curl_multi_wakeup(multi_);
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

}  // namespace kinet
