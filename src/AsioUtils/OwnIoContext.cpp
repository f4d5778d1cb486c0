#include "AsioUtils/OwnIoContext.h"

#include <deque>
#include <optional>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "ESS/Assert.h"

namespace AsioUtils {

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
    m_body->m_context.poll();
}

bool OwnIoContext::RunOne() {
    ESS_ASSERT(OnRunnerThread());
    const std::size_t wakeUps = m_wakeUpsRun;
    m_body->m_context.run_one();
    return m_wakeUpsRun == wakeUps;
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
    for (const std::function<void()>& fn : posted) fn();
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
