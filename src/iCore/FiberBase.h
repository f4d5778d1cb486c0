#pragma once

// The part of a message-driven fiber that does not depend on its value type: the body's own
// stack, the switches between the body and the code that resumes it, and how the body ended.
// Boost.Context stays inside FiberBase.cpp; iCore/Fiber.h is the class to use.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

#include <boost/function.hpp>

#include "iCore/MsgObject.h"

namespace iCore {

enum class FiberState : std::int32_t {
    Running = 0,    // the body has not ended (it runs or is suspended)
    Completed = 1,  // the body returned, or an abort ended it
    Aborted = 2,    // an exception escaped the body; Error() holds it
};

// "Running", "Completed" or "Aborted".
const char* FiberStateName(FiberState state);

class FiberBase : public MsgObject {
public:
    using State = FiberState;

    // Each fiber owns one heap stack of this size for its whole life.
    static constexpr std::size_t c_stackSize = 131072;

    State GetState() const { return m_state; }
    std::uint64_t SuspendCount() const { return m_suspendCount; }
    // The exception that ended the body, empty when none did.
    std::exception_ptr Error() const { return m_error; }

    FiberBase(const FiberBase&) = delete;
    FiberBase& operator=(const FiberBase&) = delete;

protected:
    explicit FiberBase(MsgThread& thread);
    // Bound to the calling thread's message thread.
    FiberBase();
    // The most derived destructor has already ended the body (EndBody).
    ~FiberBase() override;

    // Allocates the stack and runs the body up to its first suspension or its end.
    void Start();
    // Outside the body, on the fiber's thread: runs the suspended body until it suspends
    // again or ends.
    void Resume();
    // Inside the body: counts the suspension and switches back to whoever resumed the body;
    // returns when the body is resumed again.
    void SwitchToResumer();
    // From the most derived destructor: a body that is still running is resumed once with
    // the abort flag set, so that its pending suspension throws and its stack unwinds.
    void EndBody();

    bool AbortRequested() const { return m_abort; }
    bool InBody() const { return m_inBody; }

    // Posts fn to this object; false when the thread no longer takes messages (then fn never
    // runs, as nothing of a stopped thread does).
    bool TryPost(boost::function<void()> fn);

    // The body, on the fiber's stack. Whatever escapes it (other than the derived class's
    // own abort exception, which it swallows) becomes the error.
    virtual void RunBody() = 0;
    // On the fiber's stack right after the body ended and the state was set; must not throw.
    virtual void OnBodyEnded() noexcept = 0;

private:
    class Context;

    std::unique_ptr<Context> m_fiber;       // the body's continuation and, inside it, its resumer's
    boost::function<void()> m_fiberReturn;  // set only while the body executes: switches back
    bool m_abort = false;
    bool m_inBody = false;
    std::exception_ptr m_error;
    State m_state = State::Running;
    std::uint64_t m_suspendCount = 0;
};

}  // namespace iCore
