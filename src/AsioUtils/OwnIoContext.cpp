#include "AsioUtils/OwnIoContext.h"

#include <deque>
#include <optional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "ESS/Assert.h"
#include "Utils/SpinPayoff.h"

namespace AsioUtils {

namespace {

thread_local OwnIoContext* t_readyWorkTaker = nullptr;

}  // namespace

struct OwnIoContext::Body {
    // One thread runs it: posts from that thread skip the context's lock.
    boost::asio::io_context m_context{1};
    // Keeps RunOne waiting while no socket has work outstanding.
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work{
        boost::asio::make_work_guard(m_context)};
};

OwnIoContext::OwnIoContext() : m_body(std::make_unique<Body>()), m_runner(Platform::GetCurrentThreadID()) {}

OwnIoContext::~OwnIoContext() = default;

boost::asio::io_context& OwnIoContext::Context() const { return m_body->m_context; }

bool OwnIoContext::OnRunnerThread() const { return m_runner == Platform::GetCurrentThreadID(); }

void OwnIoContext::Poll() {
    ESS_ASSERT(OnRunnerThread());
    RunBeforeLook();
    ++m_looks;
    m_workSinceLook = 0;
    for (std::size_t run = 0; run < c_pollBudget && m_body->m_context.poll_one() != 0; ++run) {
    }
}

namespace {

// The runner's own (one context per runner thread): whether its looks have been finding
// completions.
thread_local Utils::SpinPayoff t_spin;

}  // namespace

bool OwnIoContext::RunOne(std::chrono::microseconds lookFirst) {
    ESS_ASSERT(OnRunnerThread());
    RunBeforeLook();
    const std::size_t wakeUps = m_wakeUpsRun;
    m_workSinceLook = 0;
    bool found = false;
    if (lookFirst > std::chrono::microseconds::zero() && t_spin.ShouldLook()) {
        found = LookForOne(lookFirst);
        t_spin.Looked(found);
    }
    if (!found) {
        ++m_looks;
        m_body->m_context.run_one();
    }
    return m_wakeUpsRun == wakeUps;
}

bool OwnIoContext::LookForOne(std::chrono::microseconds look) {
    if (look <= std::chrono::microseconds::zero()) return false;
    const auto deadline = std::chrono::steady_clock::now() + look;
    for (;;) {
        ++m_looks;
        if (m_body->m_context.poll_one() != 0) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // The peer may share this processor: it runs first.
        std::this_thread::yield();
    }
}

void OwnIoContext::End() {
    ESS_ASSERT(OnRunnerThread());
    std::deque<std::function<void()>> posted;
    {
        std::lock_guard<std::mutex> lock(m_endLock);
        ESS_ASSERT(!m_ended);
        m_ended = true;
        posted.swap(m_posted);
    }
    // A caller waiting for its posted work must see it run. Socket completions and the
    // steps of operations still under way are not run: their sockets are gone by now, so
    // they are destroyed with the context, unrun.
    m_body->m_work.reset();
    RunBeforeLook();
    for (const std::function<void()>& fn : posted) fn();
    // Ready work is a socket's completion too: destroyed unrun.
    if (t_readyWorkTaker == this) t_readyWorkTaker = nullptr;
    m_ready.clear();
}

void OwnIoContext::TakeReadyWork() {
    ESS_ASSERT(OnRunnerThread());
    ESS_ASSERT(!m_ended);
    t_readyWorkTaker = this;
}

OwnIoContext* OwnIoContext::ReadyWorkTaker() { return t_readyWorkTaker; }

OwnIoContext* OwnIoContext::ReadyWorkTakerOf(const boost::asio::io_context& io) {
    OwnIoContext* own = t_readyWorkTaker;
    return own != nullptr && &own->Context() == &io ? own : nullptr;
}

void OwnIoContext::AddReady(std::unique_ptr<ReadyWork> work) {
    ESS_ASSERT(t_readyWorkTaker == this);
    m_ready.push_back(std::move(work));
}

void OwnIoContext::AddReady(std::function<void()> fn) {
    class FunctionWork final : public ReadyWork {
    public:
        explicit FunctionWork(std::function<void()> fn) : m_fn(std::move(fn)) {}
        void Run() override { m_fn(); }

    private:
        std::function<void()> m_fn;
    };
    ESS_ASSERT(fn);
    AddReady(std::make_unique<FunctionWork>(std::move(fn)));
}

void OwnIoContext::RunReady() {
    ESS_ASSERT(OnRunnerThread());
    if (m_ready.empty()) return;
    m_running.swap(m_ready);
    // Each runs once, taken out of the batch first: a completion may queue more work, or
    // end the context.
    for (std::unique_ptr<ReadyWork>& slot : m_running) {
        const std::unique_ptr<ReadyWork> work = std::move(slot);
        work->Run();
    }
    m_running.clear();
}

void OwnIoContext::BeforeNextLook(std::function<void()> fn) {
    ESS_ASSERT(OnRunnerThread());
    ESS_ASSERT(fn);
    m_beforeLook.push_back(std::move(fn));
}

void OwnIoContext::RunBeforeLook() {
    if (m_beforeLook.empty()) return;
    std::vector<std::function<void()>> due;
    due.swap(m_beforeLook);
    for (const std::function<void()>& fn : due) fn();
}

void OwnIoContext::CountSocket(bool added) {
    ESS_ASSERT(OnRunnerThread());
    if (added) {
        ++m_sockets;
    } else {
        ESS_ASSERT(m_sockets > 0);
        --m_sockets;
    }
}

void OwnIoContext::WakeUp() {
    boost::asio::post(m_body->m_context, [this] { ++m_wakeUpsRun; });
}

bool OwnIoContext::Post(const std::function<void()>& fn) {
    ESS_ASSERT(fn);
    std::lock_guard<std::mutex> lock(m_endLock);
    if (m_ended) return false;
    // Kept here as well, so that End can run it without running anything else.
    m_posted.push_back(fn);
    boost::asio::post(m_body->m_context, [this] { RunFirstPosted(); });
    return true;
}

void OwnIoContext::RunFirstPosted() {
    std::function<void()> fn;
    {
        std::lock_guard<std::mutex> lock(m_endLock);
        if (m_posted.empty()) return;  // End ran it
        fn = std::move(m_posted.front());
        m_posted.pop_front();
    }
    fn();
}

}  // namespace AsioUtils
