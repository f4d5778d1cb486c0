#pragma once

#include <functional>
#include <type_traits>

#include "ESS/Assert.h"
#include "Platform/Mutex.h"
#include "Utils/AnyValueHolder.h"
#include "Utils/IBasicInterface.h"
#include "Utils/LockGuard.h"

namespace Utils::CtRefImpl {

// The lock of a host body, held by a direct call while the target runs on the caller's thread.
using HostLock = Utils::LockGuard;

// A closure to run on the owner's thread, and the owner's way of queueing one there.
using Closure = std::function<void()>;
// Takes the closure by value: a provider that queues it moves it there, with no copy.
using PostFn = std::function<void(Closure)>;

// A request to be told, with the host's destroy result, when the host is destroyed.
struct HostLifeTracking {
    HostLifeTracking(IBasicInterface* parent, const std::function<void(const AnyValueHolder&)>& fn)
        : m_pParent(parent), m_fn(fn) {
        ESS_ASSERT(m_pParent);
        ESS_ASSERT(m_fn);
    }

    IBasicInterface* m_pParent;  // the registering reference body; compared, never called
    std::function<void(const AnyValueHolder&)> m_fn;
};

// The shared body of a cross-thread reference host, as the references see it.
class IHost : public IBasicInterface {
public:
    // Hands f to the owner's post function; false when the host is already destroyed.
    [[nodiscard]] virtual bool PutMsg(Closure f) = 0;
    virtual bool Alive() = 0;
    // The same answer without a lock, for closures running on the owner's thread.
    virtual bool AliveInContext() = 0;
    // While held, the host cannot be destroyed.
    virtual HostLock GetLock() = 0;
    // Only after the host's destruction.
    virtual AnyValueHolder DestroyResult() = 0;
    // Called at the destruction, or at once when the host is already destroyed.
    virtual void AddLifeTracking(const HostLifeTracking& tracking) = 0;
    virtual void RemoveByParent(IBasicInterface* pParent) = 0;
};

// How a host finds the post function of its owner: specialise beside the owner's kind.
// Owners queue the closure for their thread and return at once; they never wait for it.
template <class T>
struct PostProvider;

// Owners whose posted closures run at once, on the posting thread.
struct InlinePostOwner {};

template <class T>
    requires std::is_base_of_v<InlinePostOwner, T>
struct PostProvider<T> {
    static PostFn Make(T&) {
        return [](const Closure& fn) {
            ESS_ASSERT(fn);
            fn();
        };
    }
};

}  // namespace Utils::CtRefImpl
