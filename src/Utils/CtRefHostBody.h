#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/noncopyable.hpp>

#include "ESS/Assert.h"
#include "Platform/Mutex.h"
#include "Platform/Thread.h"
#include "Utils/CtRefHost.h"
#include "Utils/FuncRAII.h"

namespace Utils::CtRefImpl {

// The body a host shares with its references. Nothing foreign is called with a lock held:
// the post function and the host-destroyed notifications run on copies taken under the
// lock, so two hosts never take each other's locks in opposite orders. Destroy still
// returns only after every post function call of other threads has returned, so an owner
// may go right after its host. N = 1 binds Destroy and AliveInContext to the creating thread.
template <int N>
class HostBody final : public IHost, boost::noncopyable {
public:
    using Thread = Platform::Thread;

    explicit HostBody(const PostFn& fn)
        : m_mutex(std::make_unique<Platform::details::BaseMutex<std::recursive_timed_mutex>>()),
          m_fn(fn),
          m_threadId(Thread::GetCurrentThreadID()),
          m_alive(static_cast<bool>(fn)) {
        ESS_ASSERT(fn);
    }

    ~HostBody() override {
        std::lock_guard<std::mutex> state(m_state);
        ESS_ASSERT(!m_fn);
        ESS_ASSERT(m_notifyList.empty());
    }

    [[nodiscard]] bool PutMsg(Closure f) override {
        ESS_ASSERT(f);
        PostFn post;
        {
            std::lock_guard<std::mutex> state(m_state);
            if (!m_fn) return false;
            post = m_fn;
            m_posting.push_back(Thread::GetCurrentThreadID());
        }
        FuncRAII posted([this] { EndPosting(); });
        post(std::move(f));
        return true;
    }

    bool Alive() override { return m_alive.load(); }

    bool AliveInContext() override {
        if constexpr (N == 1) ValidateContext();
        return m_alive.load();
    }

    HostLock GetLock() override { return HostLock(*m_mutex); }

    AnyValueHolder DestroyResult() override {
        std::lock_guard<std::mutex> state(m_state);
        ESS_ASSERT(!Alive());
        return m_destroyResult;
    }

    void AddLifeTracking(const HostLifeTracking& tracking) override {
        AnyValueHolder result;
        {
            std::lock_guard<std::mutex> state(m_state);
            if (m_fn) {
                m_notifyList.push_back(tracking);
                return;
            }
            result = m_destroyResult;
        }
        ESS_CHECKED_CALL(tracking.m_fn, result);  // late registration: told at once
    }

    void RemoveByParent(IBasicInterface* pParent) override {
        std::vector<HostLifeTracking> removed;  // released after the lock: they may hold references
        {
            std::lock_guard<std::mutex> state(m_state);
            ESS_ASSERT(pParent);
            auto keep = std::stable_partition(m_notifyList.begin(), m_notifyList.end(),
                                              [pParent](const HostLifeTracking& t) { return t.m_pParent != pParent; });
            removed.assign(std::make_move_iterator(keep), std::make_move_iterator(m_notifyList.end()));
            m_notifyList.erase(keep, m_notifyList.end());
        }
    }

    void Destroy(const AnyValueHolder& result) {
        std::vector<HostLifeTracking> notify;
        PostFn post;
        AnyValueHolder previous;
        {
            HostLock exclusive = GetLock();  // waits for direct calls of other threads
            if constexpr (N == 1) ValidateContext();
            std::unique_lock<std::mutex> state(m_state);
            ESS_ASSERT(m_fn);
            post.swap(m_fn);
            m_alive.store(false);
            previous = std::exchange(m_destroyResult, result);
            notify = m_notifyList;
        }
        {
            // Post calls of this thread are on its own stack (an inline owner destroying
            // its host from a posted closure); only other threads are waited for.
            std::unique_lock<std::mutex> state(m_state);
            const Platform::ThreadId self = Thread::GetCurrentThreadID();
            m_postingDone.wait(state, [this, self] {
                return std::all_of(m_posting.begin(), m_posting.end(), [self](Platform::ThreadId id) { return id == self; });
            });
        }
        for (const HostLifeTracking& entry : notify) ESS_CHECKED_CALL(entry.m_fn, result);
    }

    void ValidateContext() const { ESS_ASSERT(m_threadId == Thread::GetCurrentThreadID()); }

private:
    void EndPosting() {
        {
            std::lock_guard<std::mutex> state(m_state);
            const Platform::ThreadId self = Thread::GetCurrentThreadID();
            m_posting.erase(std::find(m_posting.begin(), m_posting.end(), self));
        }
        m_postingDone.notify_all();
    }

    // Taken by GetLock and by Destroy; recursive, so a direct call may re-enter the body.
    std::unique_ptr<Platform::details::BaseMutex<std::recursive_timed_mutex>> m_mutex;
    // Guards the fields below; held only for a few instructions, never over a call out.
    std::mutex m_state;
    std::condition_variable m_postingDone;
    PostFn m_fn;  // empty once destroyed
    std::vector<HostLifeTracking> m_notifyList;
    Platform::ThreadId m_threadId;
    AnyValueHolder m_destroyResult;
    std::atomic<bool> m_alive;
    std::vector<Platform::ThreadId> m_posting;  // threads inside the post function
};

}  // namespace Utils::CtRefImpl
