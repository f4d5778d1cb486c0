/*
 * Wraps a function in a thread object whose constructor returns only once the new thread has
 * signalled that it runs. The two sides meet at a shared start event, and the destructor joins.
 */
#include "Platform/WaitForever.h"
#include "Utils/ThreadRunFn.h"

#include <boost/make_shared.hpp>

#include "ESS/Assert.h"
#include "Platform/Thread.h"
#include "Utils/FuncRAII.h"
#include "Utils/ThreadSyncEvent.h"

namespace Utils {

namespace {

class Runner final : public Platform::Thread, public IVirtualDestroy {
public:
    Runner(const std::function<void()>& fn, const std::string& name, const std::function<void()>& onExit)
        : Platform::Thread(name.empty() ? std::string("ThreadRunFn") : name), m_fn(fn), m_onExit(onExit) {
        ESS_ASSERT(fn);
        m_started = boost::make_shared<ThreadSyncEvent>();
        // A thread the system refuses throws to the caller; nobody will signal the event then.
        FuncRAIIReset abandon([this] { m_started->Abandon(); });
        // Comes after the members are set, since run reads them from the new thread.
        start(Priority::Default);
        abandon.Reset();
        static_cast<void>(m_started->Wait(Platform::c_waitForever));  // without limit: true once signalled
    }

    // Joins while m_fn and the other members still exist; run may use them until it ends.
    ~Runner() override { Join(); }

private:
    void run() override {
        std::function<void()> onExit = m_onExit;
        FuncRAII exitGuard([onExit] {
            if (onExit) onExit();
        });
        // Ready holds this thread until the constructor has entered Wait, so m_fn starts only
        // after that.
        SignalSyncEvent(m_started);
        m_fn();
    }

    std::function<void()> m_fn;
    std::function<void()> m_onExit;
    boost::shared_ptr<ThreadSyncEvent> m_started;
};

}  // namespace

std::unique_ptr<IVirtualDestroy> ThreadRunFn(const std::function<void()>& fn, const std::string& name,
                                             const std::function<void()>& onExit) {
    return std::make_unique<Runner>(fn, name, onExit);
}

}  // namespace Utils
