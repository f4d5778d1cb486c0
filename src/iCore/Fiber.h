#pragma once

// A fiber lets code on a message thread be written as one straight sequence that waits for
// values, instead of a chain of message handlers. The body runs on a stack of its own but on
// the fiber's message thread: first inside the constructor until it needs a value that has
// not arrived, afterwards inside messages that the fiber posts to itself (one per value put,
// one per yield) and, to be ended, inside the destructor. No locking is involved; other
// threads hand values over by posting to an object on the fiber's thread.
//
// Usage (on a message thread):
//     iCore::Fiber<int>::Params params;
//     params.m_name = "Sum";
//     params.m_fn = [](iCore::Fiber<int>& fb) {
//         int sum = 0;
//         while (int v = fb.Get()) sum += v;  // suspends until a value is put
//     };
//     iCore::Fiber<int> fiber(params);          // runs the body up to its first Get
//     fiber.Put(2);                             // the body takes it in a later message
//
// Destroying a fiber whose body waits ends the body: its wait throws FiberAbortException,
// its locals are destroyed, and the exception is swallowed before the destructor returns.

#include <deque>
#include <string>
#include <utility>

#include <boost/function.hpp>
#include <boost/variant/get.hpp>
#include <boost/variant/variant.hpp>

#include "ESS/Assert.h"
#include "ESS/Exceptions.h"
#include "ESS/Raise.h"
#include "Platform/TypeName.h"
#include "Utils/FmtFormat.h"
#include "iCore/FiberBase.h"

namespace iCore {

template <class T>
class Fiber : public FiberBase {
public:
    struct Params {
        std::string m_name;                               // for the users' diagnostics
        boost::function<void(Fiber&)> m_fn;               // the body; required
        boost::function<void(Fiber&)> m_onCompleted;      // from a message after the body ended
        boost::function<void(const T&, bool)> m_onValue;  // (value, false) when put, (value, true) when taken
    };

    // Thrown inside the body when the fiber is destroyed while the body waits.
    class FiberAbortException : public ESS::Exception, public ESS::INoStackTrace {
    public:
        using ESS::Exception::Exception;
    };

    // GetAs found another alternative than the one asked for.
    class FiberBadCast : public ESS::Exception {
    public:
        using ESS::Exception::Exception;
    };

    // On a running message thread, bound to it; runs the body up to its first suspension or
    // its end before returning.
    explicit Fiber(const Params& params) : m_params(params) {
        ESS_ASSERT(m_params.m_fn);
        Start();
    }

    // The same on the given thread, which must be the calling one.
    Fiber(MsgThread& thread, const Params& params) : FiberBase(thread), m_params(params) {
        ESS_ASSERT(m_params.m_fn);
        Start();
    }

    ~Fiber() override {
        EndBody();
        m_queue.clear();
    }

    const std::string& Name() const { return m_params.m_name; }

    // On the fiber's thread: hands a value to the body. Ignored once the body has ended.
    void Put(const T& value) {
        CheckContext();
        if (GetState() != State::Running) return;
        m_queue.push_back(value);
        if (m_params.m_onValue) m_params.m_onValue(m_queue.back(), false);
        // With a yield outstanding the yield's own resume wakes the body, which then finds
        // the value queued.
        if (m_yieldPending) return;
        static_cast<void>(TryPost([this] {
            if (GetState() != State::Running) return;
            if (m_wait == Wait::Any || (m_wait == Wait::Value && !m_queue.empty())) Resume();
        }));
    }

    // Inside the body: the next value, suspending until one is queued.
    T Get() {
        while (m_queue.empty()) {
            m_wait = Wait::Value;
            FiberSuspend();
        }
        T value = std::move(m_queue.front());
        m_queue.pop_front();
        if (m_params.m_onValue) m_params.m_onValue(value, true);
        return value;
    }

    // Inside the body, for a variant T: the next value as its alternative U. The value is
    // taken either way; another alternative throws FiberBadCast.
    template <class U>
    U GetAs() {
        T value = Get();
        if (U* p = boost::get<U>(&value)) return std::move(*p);
        ESS::Throw<FiberBadCast>(
            ESS_LOCATION, Utils::FmtFormat(L"Can't cast fiber result from '{}' to '{}'",
                                           Platform::FormatTypeidName(value.type().name()), Platform::TypeNameOf<U>()));
    }

    // Inside the body: lets the message loop run what is queued (and, with delayMs above 0,
    // at least delayMs ms pass) before the body goes on. Values put meanwhile stay queued.
    void Yield(int delayMs) {
        auto resume = [this] {
            m_yieldPending = false;
            if (GetState() == State::Running && m_wait == Wait::Yield) Resume();
        };
        const bool posted =
            delayMs > 0 ? TryPost([this, resume, delayMs] { RunDelayed(resume, delayMs, false); }) : TryPost(resume);
        // A thread that no longer takes messages never resumes the body: it waits for the
        // destructor's abort like any other suspension.
        m_yieldPending = posted;
        m_wait = Wait::Yield;
        FiberSuspend();
    }

    // Inside the body: switches back to whoever resumed it; the primitive under Get and
    // Yield. Called directly, any later Put resumes the body.
    void FiberSuspend() {
        if (m_wait == Wait::None) m_wait = Wait::Any;
        // A body that caught the abort must not wait again: nothing would ever resume it.
        if (!AbortRequested()) SwitchToResumer();
        m_wait = Wait::None;
        if (AbortRequested()) ESS::Throw<FiberAbortException>(ESS_LOCATION, L"Fiber abort");
    }

private:
    // What the suspended body waits for, so that a resume meant for another wait (a value's
    // resume arriving while the body yields) leaves it suspended.
    enum class Wait { None, Value, Yield, Any };

    void RunBody() override {
        try {
            m_params.m_fn(*this);
        } catch (const FiberAbortException&) {
            // The destructor ended the body; that is no error.
        }
    }

    void OnBodyEnded() noexcept override {
        // A body ended by the destructor: the completion message would be deleted unexecuted
        // with the object anyway.
        if (AbortRequested()) return;
        static_cast<void>(TryPost([this] {
            if (m_params.m_onCompleted) m_params.m_onCompleted(*this);
        }));
    }

    Params m_params;
    std::deque<T> m_queue;
    bool m_yieldPending = false;
    Wait m_wait = Wait::None;
};

}  // namespace iCore
