#pragma once

// A function host hands out callables that call functions on its owner's behalf and that
// are all cut off at once when the host dies: from then on a callable throws
// FuncHostDisconnected or returns a value-initialised result, as chosen when it was made.
// All calls through one host's callables run one at a time under the host's mutex, and
// the host's destructor waits for a call in progress.

#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "ESS/Assert.h"
#include "ESS/Exceptions.h"
#include "ESS/Raise.h"

namespace Utils {

class FuncHostDisconnected : public ESS::Exception {
public:
    using ESS::Exception::Exception;
};

namespace FuncHostDetails {

// The call signature of a std::function, a function pointer or a function object.
template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class R, class... A>
struct Signature<std::function<R(A...)>> {
    using type = R(A...);
};
template <class R, class... A>
struct Signature<R (*)(A...)> {
    using type = R(A...);
};
template <class R, class... A>
struct Signature<R(A...)> {
    using type = R(A...);
};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> {
    using type = R(A...);
};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> {
    using type = R(A...);
};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) noexcept> {
    using type = R(A...);
};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const noexcept> {
    using type = R(A...);
};

[[noreturn]] void ThrowDisconnected(const ESS::CppLocation& location);

}  // namespace FuncHostDetails

template <class TMutex>
class FuncHostT {
public:
    struct State {
        TMutex m_mutex;
        bool m_connected = true;

        std::unique_lock<TMutex> Lock() { return std::unique_lock<TMutex>(m_mutex); }
    };

    template <bool throwIfDisconnected, class R, class... Args>
    class Wrapper {
    public:
        Wrapper(std::shared_ptr<State> state, std::function<R(Args...)> fn)
            : m_state(std::move(state)), m_fn(std::move(fn)) {}

        R operator()(Args... args) const {
            auto lock = m_state->Lock();
            if (m_state->m_connected) return m_fn(std::forward<Args>(args)...);
            if constexpr (throwIfDisconnected) {
                FuncHostDetails::ThrowDisconnected(ESS_LOCATION);
            } else {
                return R();
            }
        }

    private:
        std::shared_ptr<State> m_state;
        std::function<R(Args...)> m_fn;
    };

    FuncHostT() : m_sharedState(std::make_shared<State>()) {}

    // Disconnects: waits for a call in progress; no wrapped function runs afterwards.
    ~FuncHostT() {
        auto lock = m_sharedState->Lock();
        m_sharedState->m_connected = false;
    }

    FuncHostT(const FuncHostT&) = delete;
    FuncHostT& operator=(const FuncHostT&) = delete;

    // A callable of f's signature bound to this host; an empty f fails the assertion "f".
    template <bool throwIfDisconnected, class F>
    auto DoMake(const F& fn) {
        using Sig = typename FuncHostDetails::Signature<std::decay_t<F>>::type;
        return Make<throwIfDisconnected>(std::function<Sig>(fn));
    }

    template <class F>
    auto MakeThrowing(const F& fn) {
        return DoMake<true>(fn);
    }

    template <class F>
    auto MakeNonThrowing(const F& fn) {
        return DoMake<false>(fn);
    }

    // The host's lock (for a caller that must look at shared data between calls).
    std::unique_lock<TMutex> Lock() { return m_sharedState->Lock(); }

private:
    template <bool throwIfDisconnected, class R, class... Args>
    std::function<R(Args...)> Make(std::function<R(Args...)> f) {
        ESS_ASSERT(f);
        return Wrapper<throwIfDisconnected, R, Args...>(m_sharedState, std::move(f));
    }

    std::shared_ptr<State> m_sharedState;
};

}  // namespace Utils
