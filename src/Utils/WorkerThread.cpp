#include "Utils/WorkerThread.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include <boost/make_shared.hpp>
#include <boost/optional.hpp>

#include "ESS/Assert.h"
#include "Platform/Thread.h"
#include "Utils/FuncRAII.h"
#include "Utils/ThreadRunFn.h"
#include "Utils/ThreadSyncEvent.h"

namespace Utils {

namespace {

// First-in-first-out queue of functions; Pop waits without limit.
class FnQueue {
public:
    void Push(std::function<void()> fn) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_items.push_back(std::move(fn));
        }
        m_readable.notify_one();
    }

    std::function<void()> Pop() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_readable.wait(lock, [this] { return !m_items.empty(); });
        std::function<void()> fn = std::move(m_items.front());
        m_items.pop_front();
        return fn;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_readable;
    std::deque<std::function<void()>> m_items;
};

class Bt final : public IWorkerThread {
public:
    explicit Bt(const std::string& name) {
        m_thread = ThreadRunFn([this] { Body(); }, name, {});
        PostAndWait([] {}, ThreadSyncEvent::c_infinite);  // waits until the id is recorded
        ESS_ASSERT(m_id);
    }

    ~Bt() override {
        m_queue.Push([this] { m_stop = true; });
        m_thread.reset();  // joins after everything queued before the stop has run
    }

    void Exec(const std::function<void()>& f) override {
        ESS_ASSERT(f);
        m_queue.Push(f);
    }

    bool ExecSync(const std::function<void()>& f, std::uint32_t timeoutMs) override {
        ESS_ASSERT(m_id);
        ESS_ASSERT(f);
        if (Platform::Thread::GetCurrentThreadID() == *m_id) {
            f();
            return true;
        }
        return PostAndWait(f, timeoutMs);
    }

private:
    bool PostAndWait(const std::function<void()>& f, std::uint32_t timeoutMs) {
        // Shared with the queued item: after a time-out the late signal finds it alive.
        auto event = boost::make_shared<ThreadSyncEvent>();
        std::function<void()> fn = f;
        m_queue.Push([fn, event] {
            FuncRAII signal([event] { SignalSyncEvent(event); });
            ESS_ASSERT(fn);
            fn();
        });
        return event->Wait(timeoutMs);
    }

    void Body() {
        m_id = Platform::Thread::GetCurrentThreadID();
        while (!m_stop) {
            std::function<void()> fn = m_queue.Pop();
            fn();
        }
    }

    bool m_stop = false;  // touched by the worker only
    FnQueue m_queue;
    boost::optional<Platform::ThreadId> m_id;
    std::unique_ptr<IVirtualDestroy> m_thread;
};

}  // namespace

std::unique_ptr<IWorkerThread> CreateBackgroundThread(const std::string& name) {
    return std::make_unique<Bt>(name);
}

}  // namespace Utils
