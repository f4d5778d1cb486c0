/*
 * Runs functions one at a time on a thread that pops them from a single queue. Exec pushes and
 * returns; ExecSync pushes the function together with an event and waits for that event. The stop
 * is a queued item too, so it comes after the work pushed before it.
 */
#include "Platform/WaitForever.h"
#include "Utils/WorkerThread.h"

#include <boost/make_shared.hpp>
#include <boost/optional.hpp>

#include "ESS/Assert.h"
#include "Platform/Thread.h"
#include "Utils/FuncRAII.h"
#include "Utils/MutexedQueue.h"
#include "Utils/ThreadRunFn.h"
#include "Utils/ThreadSyncEvent.h"

namespace Utils {

namespace {

class Bt final : public IWorkerThread {
public:
    explicit Bt(const std::string& name) {
        m_thread = ThreadRunFn([this] { Body(); }, name, {});
        PostAndWait([] {}, Platform::c_waitForever);  // waits until the id is recorded
        ESS_ASSERT(m_id);
    }

    ~Bt() override {
        // Set by an item on the worker, so the flag needs no lock, and the push also wakes a
        // worker blocked in Pop.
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
        // On the worker, a queued f would sit behind the item now running, and the wait for it
        // would block that very item.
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
        // The item may run after a time-out, when the caller's f is gone; whatever f refers to
        // must live that long too.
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
            auto item = m_queue.Pop(Platform::c_waitForever);
            ESS_ASSERT(item);
            item->first();
        }
    }

    bool m_stop = false;  // touched by the worker only
    MutexedQueue<std::function<void()>> m_queue;  // no size limit
    // Written before the first Pop; the constructor's wait makes it readable for ExecSync on other
    // threads.
    boost::optional<Platform::ThreadId> m_id;
    std::unique_ptr<IVirtualDestroy> m_thread;
};

}  // namespace

std::unique_ptr<IWorkerThread> CreateBackgroundThread(const std::string& name) {
    return std::make_unique<Bt>(name);
}

}  // namespace Utils
