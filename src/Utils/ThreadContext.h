#pragma once

#include <cstdint>

#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "Platform/ThreadId.h"

namespace Utils {

// A handle through which any thread has work done on one target thread, asynchronously or
// synchronously. It does not own the target thread: the owner makes it from a run function
// that queues work on that thread. Work posted through a context that is destroyed before
// the work starts is skipped, and every cross-thread synchronous call is registered with a
// process-wide deadlock detector while it waits.
class ThreadContext {
public:
    using Work = boost::function<void()>;
    // Must queue the work on the target thread (after delayMs when positive); never run it inline.
    using RunInThreadFn = boost::function<void(const Work& work, std::int32_t delayMs)>;

    static constexpr std::uint32_t c_noTimeout = 0xFFFFFFFF;

    ThreadContext(const RunInThreadFn& runInThreadFn, bool constructedInTargetThread,
                  const boost::optional<Platform::ThreadId>& id = boost::none);
    ~ThreadContext();
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;

    void RunAsync(const Work& fn, int delayMs = 0) const;
    // Runs fn at once on the target thread, otherwise posts it and waits; a time-out
    // (c_noTimeout waits without limit) is a fatal assertion. Work that the target drops
    // unrun (its thread stopped first) releases the caller with an ESS::Exception, and a
    // refused post with the run function's own exception.
    void RunSync(const Work& fn, std::uint32_t timeoutMs = c_noTimeout) const;
    bool IsCurrent() const;

private:
    void RunSyncImpl(const Work& fn, std::uint32_t timeoutMs) const;

    boost::shared_ptr<bool> m_alive;
    RunInThreadFn runInThreadFn;
    boost::optional<Platform::ThreadId> m_id;
};

}  // namespace Utils
