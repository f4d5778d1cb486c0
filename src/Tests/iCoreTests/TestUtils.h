#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

#include "Utils/SafeRef.h"
#include "iCore/MsgProcessor.h"
#include "iCore/ThreadRunner.h"

namespace iCore {
class MsgThread;
}

namespace iCoreTests {

// Waits for a multi-threaded scenario: polls IsDone every 20 ms until it holds or the time
// limit (ms, 0 = none) has passed, which fails the check unless FailOnTimeout says otherwise.
class TestProcess {
public:
    explicit TestProcess(std::int32_t timeLimitMs) : m_timeLimitMs(timeLimitMs) {}
    virtual ~TestProcess() = default;
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    void Run();

protected:
    virtual bool IsDone() = 0;
    virtual bool FailOnTimeout() { return true; }

private:
    std::int32_t m_timeLimitMs;
};

// The first failure of a scenario, wherever it was raised: in a message handler of a watched
// thread, on another thread through Guard, or on the checking thread. A failure away from the
// checking thread must not end the whole self-check run, so it is kept, the scenario runs to
// its end, and the checking thread rethrows it. Must outlive the threads it watches.
class FirstFailure : public iCore::IMsgProcessorErrorHook, public Utils::SafeRefServer {
public:
    // Becomes an error hook of the thread: add it before anything is put to the thread.
    void Watch(iCore::MsgThread& thread);
    // Runs fn; what escapes it is kept instead of going on (for code on other threads).
    void Guard(const std::function<void()>& fn) noexcept;
    void KeepCurrent() noexcept;
    bool Failed() const;
    // On the checking thread, after the scenario's threads have ended.
    void RethrowIfFailed();

    void OnMsgException(const std::exception& e, iCore::MsgBase* pMsg, bool& handled) override;

private:
    mutable std::mutex m_mutex;
    std::exception_ptr m_first;
};

// The observer of an object-runner run: a failure on the runner's thread is kept, and ends
// the run (its completion flag) instead of the process.
class KeepFailureEvents : public iCore::IThreadRunnerEvents {
public:
    explicit KeepFailureEvents(FirstFailure& failure) : m_failure(failure) {}
    void OnMsgException(iCore::IThreadRunner& runner, const std::exception& e, bool& handled) override;

private:
    FirstFailure& m_failure;
};

// A thread runner in its waiting mode: a message thread named name runs startUp on itself,
// then is left to end by itself; returns after it has ended. A failure in one of its
// messages is kept and stops the thread; a thread still running after limitMs is stopped
// and fails the check with "0 && \"Timeout\"".
void RunUntilThreadEnds(const std::string& name, const std::function<void(iCore::MsgThread&)>& startUp,
                        FirstFailure& failure, std::int32_t limitMs);

// Returns once the loop is asleep with at least `count` messages processed. The sleeping
// state and the count are read together (one lock); the count is taken only while the loop
// sleeps, when every counted message has run and been destroyed. A failure kept from the
// thread ends the wait early; a thread that no longer runs fails the check, and so does one
// still short of the count once timeoutMs has passed ("0 && \"Timeout\"").
void WaitForMsgCount(const iCore::MsgThread& thread, int count, std::uint32_t timeoutMs, const FirstFailure& failure);

// Runs fn on the thread after the messages already queued (from any thread).
void PostToThread(iCore::MsgThread& thread, std::function<void()> fn);

// Polls cond every pollMs until it holds (true), a failure has been kept or limitMs has
// passed (false).
bool PollUntil(const std::function<bool()>& cond, const FirstFailure& failure, std::uint32_t limitMs,
               std::uint32_t pollMs);

// Runs a scenario with its FirstFailure: every "/iCore/" check goes through here. The
// scenario's own objects and threads are gone before the first failure is rethrown.
void RunScenario(const std::function<void(FirstFailure& failure)>& scenario);

}  // namespace iCoreTests
