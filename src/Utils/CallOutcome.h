#pragma once

// How a call handed to another thread ended, as the thread waiting for it learns: it ran
// there, or it was dropped unrun (its thread stopped first, or refused it). Either side
// settles it, from any thread, and only the first word counts, so the posted work can
// settle "dropped" from its destructor and still be overruled by having run. Shared through
// boost::make_shared: whichever side lets go last destroys it.
//
// Usage:
//     auto outcome = boost::make_shared<Utils::CallOutcome>();
//     queue.Post(new Task(fn, outcome));  // Execute: fn(), Settle(Ran); ~Task: Settle(Dropped)
//     if (outcome->Wait(Platform::c_waitForever) == Utils::CallOutcome::State::Dropped) ...

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>

namespace Utils {

class CallOutcome {
public:
    enum class State { Pending, Ran, Dropped };

    CallOutcome() = default;
    CallOutcome(const CallOutcome&) = delete;
    CallOutcome& operator=(const CallOutcome&) = delete;

    // state: Ran or Dropped; error: what the call threw, kept for the waiter. Ignored once
    // settled.
    void Settle(State state, std::exception_ptr error = nullptr);

    // timeoutMs: Platform::c_waitForever waits without limit. Pending when the time ran out.
    [[nodiscard]] State Wait(std::uint32_t timeoutMs);

    // What the call threw, handed over once (null after that, and when it threw nothing).
    std::exception_ptr TakeError();

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    State m_state = State::Pending;
    std::exception_ptr m_error;
};

}  // namespace Utils
