#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "AsioUtils/RunLoop.h"
#include "Support/Latch.h"

namespace {

using std::chrono::microseconds;

// With no spin the loop goes straight to sleep in the reactor; with the default it polls first.
class RunLoop : public ::testing::TestWithParam<microseconds> {};

// The loop on a thread of its own; stopped and joined however the test ends.
class LoopThread {
public:
    LoopThread(boost::asio::io_context& context, microseconds spin)
        : m_context(context), m_thread([&context, spin] { AsioUtils::RunSpinningBeforeSleep(context, spin); }) {}
    ~LoopThread() { Stop(); }
    void Stop() {
        m_context.stop();  // wakes the loop wherever it is
        if (m_thread.joinable()) m_thread.join();
    }

private:
    boost::asio::io_context& m_context;
    std::thread m_thread;
};

TEST_P(RunLoop, RunsPostsFromAnotherThreadInOrderAndTimersAndReturnsOnStop) {
    boost::asio::io_context context;
    auto work = boost::asio::make_work_guard(context);
    LoopThread loop(context, GetParam());

    std::vector<int> order;
    Testing::Latch done;
    for (int i = 0; i < 100; ++i) {
        boost::asio::post(context, [&order, i] { order.push_back(i); });
    }
    boost::asio::steady_timer timer(context, std::chrono::milliseconds(5));
    timer.async_wait([&](const boost::system::error_code& ec) {
        if (!ec) order.push_back(-1);
        done.Open();
    });
    ASSERT_TRUE(done.Wait());

    Testing::Latch later;
    boost::asio::post(context, [&later] { later.Open(); });  // after the loop has gone idle again
    ASSERT_TRUE(later.Wait());

    loop.Stop();
    ASSERT_EQ(order.size(), 101u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(order.back(), -1);
}

TEST_P(RunLoop, AHandlersExceptionLeavesTheLoopAndTheContextRunsOnAfterwards) {
    boost::asio::io_context context;
    auto work = boost::asio::make_work_guard(context);
    boost::asio::post(context, [] { throw std::runtime_error("from a handler"); });
    EXPECT_THROW(AsioUtils::RunSpinningBeforeSleep(context, GetParam()), std::runtime_error);

    bool ran = false;
    boost::asio::post(context, [&] {
        ran = true;
        context.stop();
    });
    AsioUtils::RunSpinningBeforeSleep(context, GetParam());
    EXPECT_TRUE(ran);
}

INSTANTIATE_TEST_SUITE_P(Spin, RunLoop, ::testing::Values(microseconds(0), AsioUtils::c_ioSpinBeforeSleep));

}  // namespace
