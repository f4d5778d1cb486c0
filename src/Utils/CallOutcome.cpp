#include "Utils/CallOutcome.h"

#include <utility>

#include "ESS/Assert.h"
#include "Platform/Mutex.h"
#include "Platform/WaitForever.h"

namespace Utils {

void CallOutcome::Settle(State state, std::exception_ptr error) {
    ESS_ASSERT(state != State::Pending);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state != State::Pending) return;
    m_state = state;
    m_error = std::move(error);
    m_cond.notify_all();
}

CallOutcome::State CallOutcome::Wait(std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto settled = [this] { return m_state != State::Pending; };
    if (timeoutMs == Platform::c_waitForever) {
        m_cond.wait(lock, settled);
    } else {
        static_cast<void>(m_cond.wait_until(lock, Platform::details::DeadlineAfterMs(timeoutMs), settled));
    }
    return m_state;
}

std::exception_ptr CallOutcome::TakeError() {
    // Taken out under the lock: the exception then dies on the taking thread, whichever
    // side lets go of the outcome last (its count lives in the uninstrumented runtime,
    // unseen by race checkers).
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_error, nullptr);
}

}  // namespace Utils
