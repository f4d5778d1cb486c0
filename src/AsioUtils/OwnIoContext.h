#pragma once

// An I/O context that one thread runs for the sockets it owns (a message thread's), so
// their completions run where their owner lives and no other thread has to be woken. Made
// on its runner thread; the runner polls it between its own work and waits in it when
// idle. Other threads reach it only by Post and WakeUp; once the runner has ended it, a
// post is refused and the caller runs its work itself (nothing runs the context any more).
//
// Usage (on the runner):
//     auto io = std::make_shared<AsioUtils::OwnIoContext>();
//     for (;;) { DoWork(); io->Poll(); if (Idle()) io->RunOne(); }   // WakeUp ends RunOne
//     io->End();

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/ThreadId.h"

namespace boost::asio {
class io_context;
}

namespace AsioUtils {

// The completion of an operation that finished outside the reactor (a send the socket took
// at once), to run on the runner's next turn.
class ReadyWork {
public:
    virtual ~ReadyWork() = default;
    virtual void Run() = 0;
};

class OwnIoContext {
public:
    OwnIoContext();
    ~OwnIoContext();
    OwnIoContext(const OwnIoContext&) = delete;
    OwnIoContext& operator=(const OwnIoContext&) = delete;

    boost::asio::io_context& Context() const;
    bool OnRunnerThread() const;

    // The runner: runs the completions that are ready, without waiting, at most
    // c_pollBudget of them: a socket whose peer writes faster than the runner handles its
    // messages has a read ready again as each one ends, and a poll until none is ready
    // would never give the runner's own queue, where those messages wait, a turn.
    void Poll();
    static constexpr std::size_t c_pollBudget = 64;
    // The runner: waits for one completion (or a WakeUp) and runs it; false when what ended
    // the wait was a WakeUp. With lookFirst, it looks for one without sleeping for up to that
    // long before it sleeps, letting other threads have the processor between looks.
    bool RunOne(std::chrono::microseconds lookFirst = std::chrono::microseconds::zero());
    // The runner, once: refuses posts from now on and runs those made before (only those:
    // socket completions still pending are destroyed unrun).
    void End();

    // The runner's sockets count themselves in (SocketInContext): with two or more, a
    // completion that brought messages is worth a look for the others that are ready.
    void CountSocket(bool added);
    bool SeveralSockets() const { return m_sockets > 1; }

    // The runner, once, for a loop that calls RunReady before every wait: from now on the
    // sockets of this context on this thread may finish operations outside the reactor.
    // A completion posted to the context waits behind a look at the sockets (a system call
    // that finds nothing, when it is a send's); ready work runs without one.
    void TakeReadyWork();
    // The context that takes ready work on the calling thread, if any.
    static OwnIoContext* ReadyWorkTaker();
    // The same, only when it is io's own: a socket of io may hand it ready work.
    static OwnIoContext* ReadyWorkTakerOf(const boost::asio::io_context& io);
    // The runner: queues the completion for its next turn (never runs it at once).
    void AddReady(std::unique_ptr<ReadyWork> work);
    void AddReady(std::function<void()> fn);
    bool HasReady() const { return !m_ready.empty(); }
    // The runner: runs the ready work queued so far (what it queues runs on the next turn).
    void RunReady();
    // The runner: fn runs once, before the runner next looks at its sockets or waits in
    // them (each Poll, each RunOne, End), in the order given: sends held back so that a
    // burst goes out together are pushed there.
    void BeforeNextLook(std::function<void()> fn);

    // The runner: how often it has looked at the context's sockets so far (each Poll, each
    // look of RunOne), for tests that check what a stream of messages costs.
    std::size_t Looks() const { return m_looks; }
    // The runner counts each message it handles and each turn of its loop: once there were
    // enough since the last look, a busy runner looks again (Poll), so that neither its own
    // messages nor the ready work of one socket keep the others waiting, while a stream of
    // messages read one after the other costs one look per batch, not one per message.
    void CountWork() { ++m_workSinceLook; }
    bool LookDue() const { return m_workSinceLook >= c_workBetweenLooks; }
    static constexpr std::size_t c_workBetweenLooks = 16;

    // Any thread: a RunOne that waits (or the next one) returns.
    void WakeUp();
    // Any thread: queues fn for the runner; false (fn dropped) once the runner has ended.
    [[nodiscard]] bool Post(const std::function<void()>& fn);

private:
    // Runs one completion if one comes within `look`; false when none did.
    bool LookForOne(std::chrono::microseconds look);
    void RunFirstPosted();
    void RunBeforeLook();

    struct Body;
    std::unique_ptr<Body> m_body;
    const Platform::ThreadId m_runner;
    std::mutex m_endLock;  // Post against End
    bool m_ended = false;
    std::size_t m_wakeUpsRun = 0;  // the runner's only
    std::size_t m_sockets = 0;     // the runner's only
    std::size_t m_looks = 0;       // the runner's only
    std::size_t m_workSinceLook = 0;  // the runner's only
    std::deque<std::function<void()>> m_posted;  // Post's work not yet run, in order
    std::vector<std::unique_ptr<ReadyWork>> m_ready;    // the runner's only
    std::vector<std::unique_ptr<ReadyWork>> m_running;  // the runner's only: RunReady's batch
    std::vector<std::function<void()>> m_beforeLook;     // the runner's only
};

// A socket counted in its thread's own context for as long as it lives (nothing for a
// socket on a shared context). Made and destroyed on the runner.
class SocketInContext {
public:
    explicit SocketInContext(std::shared_ptr<OwnIoContext> own) : m_own(std::move(own)) {
        if (m_own) m_own->CountSocket(true);
    }
    ~SocketInContext() {
        if (m_own) m_own->CountSocket(false);
    }
    SocketInContext(const SocketInContext&) = delete;
    SocketInContext& operator=(const SocketInContext&) = delete;

private:
    std::shared_ptr<OwnIoContext> m_own;
};

}  // namespace AsioUtils
