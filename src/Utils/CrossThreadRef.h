#pragma once

// Calls into an object that lives on one thread, from any thread: the owner keeps a host
// (made on its own thread), hands out references, and every call through a reference is
// posted to the owner's thread and runs there only while the host lives.
//
// Usage:
//     // On the owner's thread (the owner kind has a PostProvider, as io_context does):
//     Utils::CtRefImpl::CrossThreadRefHostEx<1> m_host{ioContext};
//     auto onData = m_host.CreateRef([this](int n) { Handle(n); });
//     // On any thread:
//     onData(42);  // false when the host is gone

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/make_shared.hpp>
#include <boost/noncopyable.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "ESS/Assert.h"
#include "Utils/AnyValueHolder.h"
#include "Utils/CtRefHost.h"
#include "Utils/CtRefHostBody.h"
#include "Utils/IBasicInterface.h"
#include "Utils/ThreadContextChecker.h"

namespace Utils::CtRefImpl {

namespace details {

// The call signature of a callable with one non-template call operator.
template <class F>
struct CallSig : CallSig<decltype(&F::operator())> {};
template <class R, class... A>
struct CallSig<R(A...)> {
    using type = R(A...);
};
template <class R, class... A>
struct CallSig<R (*)(A...)> {
    using type = R(A...);
};
template <class C, class R, class... A>
struct CallSig<R (C::*)(A...)> {
    using type = R(A...);
};
template <class C, class R, class... A>
struct CallSig<R (C::*)(A...) const> {
    using type = R(A...);
};

// A text argument travels as its own copy: the caller's characters may be gone by the
// time the closure runs on the owner's thread.
template <class C>
struct HeldText {
    std::basic_string<C> m_text;
    operator const std::basic_string<C>&() const { return m_text; }  // NOLINT
    operator const C*() const { return m_text.c_str(); }               // NOLINT
};

template <class A>
auto Hold(A&& arg) {
    using D = std::decay_t<A>;
    if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
        return HeldText<char>{arg};
    } else if constexpr (std::is_same_v<D, const wchar_t*> || std::is_same_v<D, wchar_t*>) {
        return HeldText<wchar_t>{arg};
    } else {
        return D(std::forward<A>(arg));
    }
}

template <class T>
struct IsStdFunction : std::false_type {};
template <class Sig>
struct IsStdFunction<std::function<Sig>> : std::true_type {};

}  // namespace details

// The caller's half of a cross-thread reference: a copyable handle to a target (an
// interface pointer X* or a function std::function<Sig>) living on the owner's thread.
// Calls are posted to the owner's thread and run there only while the host is alive.
// An empty reference ignores calls, hands them to a handler, or stops the process.
template <class T>
class CrossThreadRef : public IVirtualDestroy {
public:
    static constexpr bool c_isInterface = std::is_pointer_v<T>;
    static_assert(c_isInterface || details::IsStdFunction<T>::value, "target: X* or std::function<Sig>");

    using EmptyHandler = std::function<void(const IVirtualDestroy&)>;

    // No handler: any use stops the process.
    CrossThreadRef() = default;

    // noHandler false: uses while empty are ignored; true: they stop the process.
    template <class B>
        requires std::is_same_v<B, bool>
    explicit CrossThreadRef(B noHandler) {
        if (!noHandler) m_onEmptyAccess = std::make_shared<EmptyHandler>([](const IVirtualDestroy&) {});
    }

    // Every use while empty calls the handler with the reference.
    explicit CrossThreadRef(const EmptyHandler& handler) {
        ESS_ASSERT(handler);
        m_onEmptyAccess = std::make_shared<EmptyHandler>(handler);
    }

    CrossThreadRef(const T& target, const boost::shared_ptr<IHost>& host, const std::function<void()>& onRefLost)
        : m_body(boost::make_shared<Body>(boost::make_shared<DataStore>(target, host), onRefLost)) {
        ESS_ASSERT(host);
    }

    CrossThreadRef(const CrossThreadRef&) = default;
    CrossThreadRef& operator=(const CrossThreadRef&) = default;
    ~CrossThreadRef() override {
        m_onEmptyAccess.reset();
        m_body.reset();
    }

    // False for a bound reference; for an empty one applies the empty-access rule.
    bool CheckIfEmpty() const {
        if (m_body) return false;
        if (m_onEmptyAccess) {
            const EmptyHandler& fn = *m_onEmptyAccess;
            ESS_ASSERT(fn);
            fn(*this);
            return true;
        }
        ESS_HALT("No handler, access to empty ref");
    }

    IHost& GetHost() const { return *m_body->m_data->m_host; }

    bool Empty() const { return !m_body; }
    bool Alive() const { return m_body && GetHost().Alive(); }
    explicit operator bool() const { return Alive(); }
    bool operator!() const { return !Alive(); }

    bool HostDestroyed() const { return m_body && !GetHost().Alive(); }
    AnyValueHolder HostDestroyedResult() const {
        ESS_ASSERT(HostDestroyed());
        return GetHost().DestroyResult();
    }

    bool IsCopy(const CrossThreadRef& other) const { return m_body && m_body == other.m_body; }
    template <class U>
    bool IsSameHost(const CrossThreadRef<U>& other) const {
        return m_body && other.m_body && m_body->m_data->m_host == other.m_body->m_data->m_host;
    }

    // Function references: posts the call; false when empty or the host is destroyed.
    template <class... A>
        requires(!c_isInterface)
    bool Call(A&&... args) const {
        if (CheckIfEmpty()) return false;
        auto data = m_body->m_data;
        auto held = std::make_tuple(details::Hold(std::forward<A>(args))...);
        return GetHost().PutMsg([data = std::move(data), held = std::move(held)]() {
            if (!data->m_host->AliveInContext()) return;
            std::apply([&data](const auto&... a) { ESS_CHECKED_CALL(data->m_target, a...); }, held);
        });
    }

    template <class... A>
        requires(!c_isInterface)
    bool operator()(A&&... args) const {
        return Call(std::forward<A>(args)...);
    }

    // A function that calls through this reference and drops the result; empty when
    // this reference is empty (after the empty-access rule).
    T AsFunction() const
        requires(!c_isInterface)
    {
        if (CheckIfEmpty()) return T();
        CrossThreadRef self = *this;
        return [self](auto&&... args) { self.Call(std::forward<decltype(args)>(args)...); };
    }

    // Interface references: posts (target->*method)(args...).
    template <class M, class... A>
        requires(c_isInterface && std::is_member_function_pointer_v<M>)
    bool Call(M method, A&&... args) const {
        if (CheckIfEmpty()) return false;
        auto data = m_body->m_data;
        auto held = std::make_tuple(details::Hold(std::forward<A>(args))...);
        return GetHost().PutMsg([data = std::move(data), method, held = std::move(held)]() {
            if (!data->m_host->AliveInContext()) return;
            std::apply([&data, method](const auto&... a) { (data->m_target->*method)(a...); }, held);
        });
    }

    // Interface references: posts f(target).
    template <class F>
        requires(c_isInterface && !std::is_member_function_pointer_v<std::decay_t<F>>)
    bool Call(F&& f) const {
        return Exec(std::forward<F>(f));
    }

    template <class F>
        requires c_isInterface
    bool Exec(F&& f) const {
        if (CheckIfEmpty()) return false;
        auto data = m_body->m_data;
        return GetHost().PutMsg([data = std::move(data), fn = std::decay_t<F>(std::forward<F>(f))]() {
            if (!data->m_host->AliveInContext()) return;
            fn(data->m_target);
        });
    }

    // Interface references: calls (target->*method)(args...) on this thread under the
    // host's lock; empty when the reference is empty or the host is destroyed.
    template <class M, class... A>
        requires c_isInterface
    auto CallDirect(M method, A&&... args) const {
        using R = std::invoke_result_t<M, T, A...>;
        using Res = boost::optional<std::conditional_t<std::is_void_v<R>, bool, R>>;
        if (CheckIfEmpty()) return Res();
        HostLock lock = GetHost().GetLock();
        if (!GetHost().Alive()) return Res();
        if constexpr (std::is_void_v<R>) {
            (m_body->m_data->m_target->*method)(std::forward<A>(args)...);
            return Res(true);
        } else {
            return Res((m_body->m_data->m_target->*method)(std::forward<A>(args)...));
        }
    }

    template <class M, class... A>
        requires c_isInterface
    auto DirectCall(M method, A&&... args) const {
        return CallDirect(method, std::forward<A>(args)...);
    }

    // Asks for notify to be called (on its own host's thread) when this reference's host
    // is destroyed; at once when it already is. Withdrawn when the last copy of this
    // reference goes.
    void NotifyOnHostDestroyed(const CrossThreadRef<std::function<void(const AnyValueHolder&)>>& notify) const {
        if (CheckIfEmpty()) return;
        std::function<void(const AnyValueHolder&)> fn;
        if (!notify.CheckIfEmpty()) fn = [notify](const AnyValueHolder& result) { notify.Call(result); };
        GetHost().AddLifeTracking(HostLifeTracking(m_body.get(), fn));
    }

    void NotifyOnHostDestroyed(const CrossThreadRef<std::function<void()>>& notify) const {
        if (CheckIfEmpty()) return;
        const boost::shared_ptr<IHost>& notifyHost = notify.m_body->m_data->m_host;
        CrossThreadRef<std::function<void(const AnyValueHolder&)>> adapter(
            [notify](const AnyValueHolder&) { notify.Call(); }, notifyHost, {});
        NotifyOnHostDestroyed(adapter);
    }

    template <class N>
    void SetHostLostNotify(const CrossThreadRef<N>& notify) const {
        NotifyOnHostDestroyed(notify);
    }

private:
    template <class U>
    friend class CrossThreadRef;

    struct DataStore {
        DataStore(const T& target, const boost::shared_ptr<IHost>& host) : m_target(target), m_host(host) {}
        T m_target;
        boost::shared_ptr<IHost> m_host;
    };

    struct Body : IBasicInterface, boost::noncopyable {
        Body(boost::shared_ptr<DataStore> data, const std::function<void()>& onRefLost)
            : m_data(std::move(data)), m_onRefLost(onRefLost) {}
        ~Body() override {
            IHost& host = *m_data->m_host;
            if (m_onRefLost) {
                // Queued like any call: the owner may destroy its host, and itself, before
                // the handler's turn comes; it is dropped then. A host that takes no more
                // posts is gone already, so there is nobody left to tell.
                static_cast<void>(host.PutMsg([hostBody = m_data->m_host, onRefLost = m_onRefLost] {
                    if (hostBody->AliveInContext()) onRefLost();
                }));
            }
            host.RemoveByParent(this);
        }

        boost::shared_ptr<DataStore> m_data;
        std::function<void()> m_onRefLost;
    };

    boost::shared_ptr<Body> m_body;
    std::shared_ptr<EmptyHandler> m_onEmptyAccess;
};

// The owner's half: made on the owner's thread from the owner (whose PostProvider gives
// the post function), it makes references and refuses them all from its destruction on.
// N = 1 binds it to the creating thread; N = 0 leaves it free (self-checks only).
template <int N>
class CrossThreadRefHostEx : boost::noncopyable {
public:
    template <class T>
    explicit CrossThreadRefHostEx(T& owner) : m_checker(N == 1) {
        PostFn fn = PostProvider<T>::Make(owner);
        ESS_ASSERT(fn);
        m_body = boost::make_shared<HostBody<N>>(fn);
    }

    ~CrossThreadRefHostEx() {
        if constexpr (N == 1) m_checker.Assert();
        if (m_body) DoDestroy(AnyValueHolder());
    }

    // Destroys the host now: references are refused from here on, and the host-destroyed
    // notifications receive result.
    void Destroy(const AnyValueHolder& result = AnyValueHolder()) {
        ValidateState();
        DoDestroy(result);
    }

    bool Destroyed() const { return !m_body; }
    explicit operator bool() const { return !Destroyed(); }
    bool operator!() const { return Destroyed(); }

    HostLock GetLock() {
        ValidateState();
        HostBody<N>* p = m_body.get();
        ESS_ASSERT(p != 0);
        return p->GetLock();
    }

    template <class X>
        requires std::is_class_v<X>
    CrossThreadRef<X*> CreateRef(X* target, const std::function<void()>& onRefLost = {}) {
        ValidateState();
        return CrossThreadRef<X*>(target, Host(), onRefLost);
    }

    template <class Sig>
    CrossThreadRef<std::function<Sig>> CreateRef(const std::function<Sig>& f,
                                                 const std::function<void()>& onRefLost = {}) {
        ValidateState();
        return CrossThreadRef<std::function<Sig>>(f, Host(), onRefLost);
    }

    template <class F>
        requires(!details::IsStdFunction<std::decay_t<F>>::value &&
                 (!std::is_pointer_v<std::decay_t<F>> || std::is_function_v<std::remove_pointer_t<std::decay_t<F>>>))
    auto CreateRef(F&& f, const std::function<void()>& onRefLost = {}) {
        using Sig = typename details::CallSig<std::decay_t<F>>::type;
        return CreateRef(std::function<Sig>(std::forward<F>(f)), onRefLost);
    }

    template <class... A>
    auto MakeRef(A&&... args) {
        return CreateRef(std::forward<A>(args)...);
    }

private:
    bool Current() const { return m_checker.Current(); }

    void ValidateState() const {
        if constexpr (N == 1) ESS_ASSERT(Current());
        ESS_ASSERT(!Destroyed());
    }

    void DoDestroy(const AnyValueHolder& result) {
        ESS_ASSERT(m_body);
        m_body->Destroy(result);
        m_body.reset();
    }

    boost::shared_ptr<IHost> Host() const { return m_body; }

    ThreadContextChecker m_checker;
    boost::shared_ptr<HostBody<N>> m_body;
};

using CrossThreadRefHost = CrossThreadRefHostEx<1>;

}  // namespace Utils::CtRefImpl
