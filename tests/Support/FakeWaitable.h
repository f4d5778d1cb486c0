/*
 * Stands in for something a thread waits on, with the outcome decided by the test. Wait sleeps on
 * a condition variable until Complete or Break sets a flag under the shared mutex. Neither flag is
 * ever cleared, so later waits return at once.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Thread.h"
#include "Platform/WaitForever.h"
#include "Platform/Waitable.h"
#include "Utils/ThreadNames.h"

namespace Testing {

// A waitable the test completes by hand; breakable or polled.
class FakeWaitable : public Platform::IBreakingWaitable {
public:
    // Shared, so a test that keeps its pointer can complete the wait after giving the waitable
    // away.
    struct State {
        std::mutex m_mutex;
        std::condition_variable m_cond;
        bool m_done = false;
        bool m_broken = false;
        std::atomic<int> m_waits{0};
        std::string m_threadName;

        void Complete() {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
            m_cond.notify_all();
        }
    };

    FakeWaitable(std::shared_ptr<State> state, bool breakable) : m_state(std::move(state)), m_breakable(breakable) {}

    bool Wait(std::uint32_t timeoutMs) override {
        std::unique_lock<std::mutex> lock(m_state->m_mutex);
        // Only the first wait records its thread's name.
        if (m_state->m_waits++ == 0)
            m_state->m_threadName = Utils::ThreadNames::Instance().GetName(Platform::GetCurrentThreadID());
        auto over = [this] { return m_state->m_done || m_state->m_broken; };
        if (timeoutMs == Platform::c_waitForever) {
            m_state->m_cond.wait(lock, over);
            return true;
        }
        // False means the time ran out; completion and break both give true.
        return m_state->m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), over);
    }

    void Break() override {
        std::lock_guard<std::mutex> lock(m_state->m_mutex);
        m_state->m_broken = true;
        m_state->m_cond.notify_all();
    }

    // Only reported: Break wakes the waiters whatever this says.
    bool IsBreakable() const override { return m_breakable; }

private:
    std::shared_ptr<State> m_state;
    bool m_breakable;
};

}  // namespace Testing
