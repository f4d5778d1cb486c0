#pragma once

// Completion handlers that may be called after their owner died: the owner keeps an
// AliveCallback member and hands out wrapped handlers, which do nothing once it is gone.
// ThreadUnsafe (the default) when handlers run on the owner's thread, ThreadSafe when they
// run on another one.
//
// Usage:
//     class Client {
//         Utils::AliveCallback<> m_alive;  // declared last: dies first
//     public:
//         void Start() { m_timer.async_wait(m_alive.Wrap<void(boost::system::error_code)>(
//                            [this](boost::system::error_code ec) { OnTimer(ec); })); }
//     };

#include <atomic>
#include <functional>
#include <utility>

#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "ESS/Assert.h"
#include "Platform/Mutex.h"
#include "Platform/ThreadId.h"
#include "Utils/LockGuard.h"
#include "Utils/ThreadContextChecker.h"

namespace Utils {

namespace details {

using AliveLock = LockGuard;

// The owner, its completions and its destruction all run on one thread (asserted).
struct ThreadUnsafe {
    struct Data {
        ThreadContextChecker m_checker;
    };
    static AliveLock Lock(Data& data) {
        data.m_checker.Assert();
        return AliveLock(s_noLock);
    }

private:
    struct NoLock {
        void Lock() {}
        void Unlock() {}
    };
    static inline NoLock s_noLock;
};

// Completions run on other threads: a mutex makes each handler call and the owner's
// death mutually exclusive, so no handler runs once the owner's destructor has returned.
struct ThreadSafe {
    struct Data {
        Platform::Mutex m_mutex;
        std::atomic<Platform::ThreadId> m_holder{0};  // the thread holding the mutex, or 0

        bool HeldByCurrentThread() const { return m_holder.load() == Platform::GetCurrentThreadID(); }
        void Lock() {
            m_mutex.Lock();
            m_holder.store(Platform::GetCurrentThreadID());
        }
        void Unlock() {
            m_holder.store(0);
            m_mutex.Unlock();
        }
    };
    // The mutex is not recursive: a handler that calls a sibling handler, or destroys its
    // owner, would wait for itself for ever.
    static AliveLock Lock(Data& data) {
        ESS_ASSERT(!data.HeldByCurrentThread());
        return AliveLock(data);
    }
};

}  // namespace details

// A member of a component that gives completion handlers away: Wrap returns a handler
// that calls the inner one only while this object (and so its component) is alive, and
// drops the call silently afterwards. Under ThreadSafe a running handler holds a
// non-recursive lock: destroying this object or calling another of its handlers from a
// handler is a fatal assertion.
template <class Policy = details::ThreadUnsafe>
class AliveCallback {
    struct Proxy : boost::enable_shared_from_this<Proxy> {
        bool m_alive = true;
        typename Policy::Data m_data;
    };

    template <class Sig>
    class Wrapped;

    template <class R, class... Args>
    class Wrapped<R(Args...)> {
    public:
        Wrapped(boost::shared_ptr<Proxy> proxy, std::function<R(Args...)> inner)
            : m_proxy(std::move(proxy)), m_inner(std::move(inner)) {}

        R operator()(Args... args) const {
            details::AliveLock lock = Policy::Lock(m_proxy->m_data);
            if (!m_proxy->m_alive) return R();
            return ESS_CHECKED_CALL(m_inner, std::forward<Args>(args)...);
        }

    private:
        boost::shared_ptr<Proxy> m_proxy;
        std::function<R(Args...)> m_inner;
    };

public:
    AliveCallback() : m_proxy(boost::make_shared<Proxy>()) {}

    ~AliveCallback() {
        {
            details::AliveLock lock = Policy::Lock(m_proxy->m_data);
            m_proxy->m_alive = false;
        }
        m_proxy.reset();
    }

    AliveCallback(const AliveCallback&) = delete;
    AliveCallback& operator=(const AliveCallback&) = delete;

    template <class Sig>
    std::function<Sig> Wrap(const std::function<Sig>& inner) const {
        return Wrapped<Sig>(m_proxy->shared_from_this(), inner);
    }

    template <class Sig, class F>
    std::function<Sig> Wrap(F&& inner) const {
        return Wrap(std::function<Sig>(std::forward<F>(inner)));
    }

private:
    boost::shared_ptr<Proxy> m_proxy;
};

}  // namespace Utils
