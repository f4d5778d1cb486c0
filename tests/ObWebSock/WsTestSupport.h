#pragma once

// Loopback helpers of the WebSocket tests: an event sink that runs the engine's events on
// the test thread, calls on the shared I/O thread, and a small synchronous Beast peer.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "AsioUtils/IoContextHost.h"
#include "AsioUtils/OwnIoContext.h"
#include "ObWebSock/details/WsBeastTypes.h"
#include "ObWebSock/details/WsEvent.h"
#include "ObWebSock/details/WsSocketImpl.h"
#include "Utils/CrossThreadRef.h"

namespace WsTesting {

constexpr auto c_waitLimit = std::chrono::seconds(10);

// The posting target of the test thread: closures wait here until the test runs them.
class ClosureQueue {
public:
    void Push(const Utils::CtRefImpl::Closure& fn) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(fn);
        }
        m_cond.notify_all();
    }

    // Runs one closure; false when none came within the time.
    bool RunOne(std::chrono::milliseconds timeout) {
        Utils::CtRefImpl::Closure fn;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_cond.wait_for(lock, timeout, [this] { return !m_queue.empty(); })) return false;
            fn = std::move(m_queue.front());
            m_queue.pop_front();
        }
        fn();
        return true;
    }

    std::size_t Size() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_queue.size();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<Utils::CtRefImpl::Closure> m_queue;
};

}  // namespace WsTesting

template <>
struct Utils::CtRefImpl::PostProvider<WsTesting::ClosureQueue> {
    static PostFn Make(WsTesting::ClosureQueue& queue) {
        return [pQueue = &queue](const Closure& fn) { pQueue->Push(fn); };
    }
};

namespace WsTesting {

using ObWebSock::details::WsEvent;

// Records the engine's events on the test thread, in arrival order.
class EventRecorder {
public:
    EventRecorder() : m_host(m_queue) {}

    ObWebSock::details::WsEventRef Ref() {
        return m_host.CreateRef([this](const WsEvent& event) { m_events.push_back(event); });
    }

    // Runs posted events until pred holds; false at the time limit.
    template <class P>
    bool WaitUntil(P pred, std::chrono::steady_clock::duration limit = c_waitLimit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!pred()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !m_queue.RunOne(left)) return pred();
        }
        return true;
    }

    bool WaitForCount(std::size_t count) {
        return WaitUntil([this, count] { return m_events.size() >= count; });
    }

    template <class E>
    std::vector<E> All() const {
        std::vector<E> result;
        for (const WsEvent& e : m_events) {
            if (const E* p = std::get_if<E>(&e)) result.push_back(*p);
        }
        return result;
    }

    const std::vector<WsEvent>& Events() const { return m_events; }
    std::size_t Queued() const { return m_queue.Size(); }
    // Forgets the events recorded so far (and the messages they hold).
    void Clear() { m_events.clear(); }

private:
    ClosureQueue m_queue;
    Utils::CtRefImpl::CrossThreadRefHostEx<1> m_host;
    std::vector<WsEvent> m_events;
};

// Runs fn on the shared I/O thread and returns its result.
template <class F>
auto OnIo(AsioUtils::IoContextRef& io, F fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    std::packaged_task<R()> task(std::move(fn));
    std::future<R> result = task.get_future();
    boost::asio::post(io.Context(), [&task] { task(); });
    if (result.wait_for(c_waitLimit) != std::future_status::ready) {
        ADD_FAILURE() << "the I/O thread did not run the call";
        std::terminate();  // the task refers to this frame
    }
    return result.get();
}

// Takes the upgrade of an accepted connection on the I/O thread as the server does; the
// upgraded stream, or empty when the upgrade failed or did not end in time.
inline std::unique_ptr<ObWebSock::details::WsStream> Upgrade(
    AsioUtils::IoContextRef& io, ObWebSock::details::WsSocket socket,
    const ObWebSock::details::AcceptedSocketSettings& settings) {
    using ObWebSock::details::WsStream;
    auto upgraded = std::make_shared<std::promise<boost::system::error_code>>();
    std::unique_ptr<WsStream> stream = OnIo(io, [&] {
        auto prepared = std::make_unique<WsStream>(std::move(socket));
        ObWebSock::details::PrepareAcceptedStream(*prepared, settings);
        prepared->async_accept([upgraded](boost::system::error_code ec) { upgraded->set_value(ec); });
        return prepared;
    });
    auto result = upgraded->get_future();
    const bool ok = result.wait_for(c_waitLimit) == std::future_status::ready && !result.get();
    if (!ok) OnIo(io, [&stream] { stream.reset(); });
    return stream;
}

// Lets completions already queued on the I/O thread (and the hops they start) run.
inline void DrainIo(AsioUtils::IoContextRef& io) {
    for (int i = 0; i < 8; ++i) OnIo(io, [] {});
}

// Runs an own I/O context on the test thread, as a message thread does (ready work before
// every wait), until done or the time limit; a timer ends each wait within 50 ms.
inline bool Drive(AsioUtils::OwnIoContext& own, const bool& done) {
    boost::asio::steady_timer tick(own.Context());
    std::function<void()> arm = [&] {
        tick.expires_after(std::chrono::milliseconds(50));
        tick.async_wait([&](boost::system::error_code ec) {
            if (!ec) arm();
        });
    };
    arm();
    const auto deadline = std::chrono::steady_clock::now() + c_waitLimit;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        own.RunReady();
        own.Poll();
        if (!done && !own.HasReady()) own.RunOne();
    }
    tick.cancel();
    own.Poll();
    return done;
}

// A loopback TCP listener on an ephemeral port whose one connection a thread of the
// test handles synchronously.
class PeerThread {
public:
    using Socket = boost::asio::ip::tcp::socket;

    PeerThread() : m_acceptor(m_context, {boost::asio::ip::make_address("127.0.0.1"), 0}) {}
    ~PeerThread() { Join(); }

    int Port() const { return m_acceptor.local_endpoint().port(); }

    // Accepts one connection and hands it to fn on the peer's thread.
    void Serve(std::function<void(Socket&)> fn) {
        m_thread = std::thread([this, fn = std::move(fn)] {
            Socket socket(m_context);
            boost::system::error_code ec;
            m_acceptor.accept(socket, ec);
            if (!ec) fn(socket);
        });
    }

    void Join() {
        if (m_thread.joinable()) m_thread.join();
    }

    boost::asio::io_context& Context() { return m_context; }
    boost::asio::ip::tcp::acceptor& Acceptor() { return m_acceptor; }

private:
    boost::asio::io_context m_context;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::thread m_thread;
};

}  // namespace WsTesting
