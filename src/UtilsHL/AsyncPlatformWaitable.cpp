/*
 * Waits for a waitable on its own thread and then calls the callback through a cross-thread
 * reference. Run makes one endless wait if the waitable can be broken, else repeats short waits;
 * the destructor ends the wait in the matching way, by Break or by m_stop, and joins.
 */
#include "Platform/WaitForever.h"
#include "UtilsHL/AsyncPlatformWaitable.h"

#include <atomic>

#include "ESS/Assert.h"
#include "Platform/Waitable.h"
#include "Utils/ThreadRunFn.h"

namespace UtilsHL {

namespace {


class Impl final : public Utils::IBasicInterface {
public:
    Impl(std::unique_ptr<Platform::IBreakingWaitable> waitable, const AsyncWaitableSetup& setup)
        : m_waitable(std::move(waitable)),
          m_callback(setup.callback),
          m_waitForCompletion(setup.waitForCompletion),
          m_pollIntervalMs(setup.pollIntervalMs),
          m_threadName(setup.threadName.empty() ? std::string("AsyncWaitable") : setup.threadName) {
        ESS_ASSERT(m_waitable);
        // Run casts the interval to unsigned: 0 would make the loop spin, and -1 would become
        // 4294967295.
        if (!m_waitable->IsBreakable()) ESS_ASSERT(m_pollIntervalMs > 0);
        m_thread = Utils::ThreadRunFn([this] { Run(); }, m_threadName);
        ESS_ASSERT(m_thread);
    }

    ~Impl() override {
        // Set before the wait is ended, so that a Run released by Break or m_stop already sees it
        // and leaves the callback out.
        m_destroying = true;
        if (!m_waitForCompletion) {
            if (m_waitable->IsBreakable()) {
                m_waitable->Break();
            } else {
                // Seen between two waits: with 300 ms intervals, a stop 100 ms into a wait takes
                // effect about 200 ms later.
                m_stop = true;
            }
        }
        m_thread.reset();  // joins; a polling wait ends within one interval
    }

private:
    void Run() {
        if (m_waitable->IsBreakable()) {
            static_cast<void>(m_waitable->Wait(Platform::c_waitForever));  // ends, or is broken: the callback runs either way
        } else {
            while (!m_stop) {
                if (m_waitable->Wait(static_cast<std::uint32_t>(m_pollIntervalMs))) break;
            }
        }
        if (!m_destroying) m_callback();  // posted to the owner's thread
    }

    std::unique_ptr<Platform::IBreakingWaitable> m_waitable;
    Utils::CtRefImpl::CrossThreadRef<std::function<void()>> m_callback;
    const bool m_waitForCompletion;
    const std::int32_t m_pollIntervalMs;
    const std::string m_threadName;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_destroying{false};
    std::unique_ptr<Utils::IVirtualDestroy> m_thread;
};

}  // namespace

std::unique_ptr<Utils::IBasicInterface> CreateAsyncPlatformWaitable(std::unique_ptr<Platform::IBreakingWaitable> waitable,
                                                                    const AsyncWaitableSetup& setup) {
    return std::make_unique<Impl>(std::move(waitable), setup);
}

}  // namespace UtilsHL
