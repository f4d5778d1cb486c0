#include <gtest/gtest.h>

#include <sys/resource.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "AsioUtils/OwnIoContext.h"
#include "Support/Latch.h"

namespace {

using namespace std::chrono_literals;
using Socket = boost::asio::local::stream_protocol::socket;

// How often the calling thread has gone to sleep (a yield is not a sleep).
long SleepsOfThisThread() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// Work that is ready again as soon as it has run (a socket whose peer writes faster than
// its messages are handled) does not keep a poll for ever: each poll runs at most its
// budget and returns, so the runner's own queue gets its turns.
TEST(OwnIoContextPoll, WorkThatIsAlwaysReadyRunsAtMostTheBudgetPerPoll) {
    AsioUtils::OwnIoContext io;
    constexpr std::size_t c_chain = 100 * AsioUtils::OwnIoContext::c_pollBudget;
    std::size_t ran = 0;
    std::function<void()> step = [&] {
        if (++ran < c_chain) boost::asio::post(io.Context(), step);
    };
    boost::asio::post(io.Context(), step);
    io.Poll();
    EXPECT_EQ(ran, AsioUtils::OwnIoContext::c_pollBudget);
    io.Poll();
    EXPECT_EQ(ran, 2 * AsioUtils::OwnIoContext::c_pollBudget);
    while (ran < c_chain) io.Poll();
    EXPECT_EQ(ran, c_chain);
}

// A wait that looks first runs a completion that comes during the look without sleeping,
// and one that comes later after a sleep; a WakeUp ends it as a plain wait's: false.
TEST(OwnIoContextLook, ACompletionDuringTheLookRunsWithoutASleepAndALaterOneAfterOne) {
    AsioUtils::OwnIoContext io;
    Socket reader(io.Context()), writer(io.Context());
    boost::asio::local::connect_pair(reader, writer);
    std::array<char, 4> buffer{};
    bool read = false;
    reader.async_read_some(boost::asio::buffer(buffer),
                           [&](const boost::system::error_code& ec, std::size_t) { read = !ec; });

    // The byte comes from another thread while the runner looks (long enough for any
    // machine): the runner never sleeps.
    Testing::Latch looking;
    std::thread peer([&] {
        ASSERT_TRUE(looking.Wait());
        boost::asio::write(writer, boost::asio::buffer("x", 1));
    });
    looking.Open();  // may wait for the latch's lock: counted before the look
    const long sleepsBefore = SleepsOfThisThread();
    EXPECT_TRUE(io.RunOne(10s));
    EXPECT_EQ(SleepsOfThisThread(), sleepsBefore) << "slept before the completion";
    EXPECT_TRUE(read);
    peer.join();

    // A timer due long after a short look: the look gives up and the wait sleeps until it.
    boost::asio::steady_timer timer(io.Context(), 200ms);
    bool fired = false;
    timer.async_wait([&](const boost::system::error_code& ec) { fired = !ec; });
    const long sleepsBeforeTimer = SleepsOfThisThread();
    EXPECT_TRUE(io.RunOne(1ms));
    EXPECT_TRUE(fired);
    EXPECT_GT(SleepsOfThisThread(), sleepsBeforeTimer) << "looked until the timer instead of sleeping";

    // A WakeUp from another thread, during the look or after it.
    std::thread waker([&] { io.WakeUp(); });
    EXPECT_FALSE(io.RunOne(1ms));
    waker.join();
}

// Work due before the next look runs once, in the order given, before whichever look comes
// first (a poll, a wait, the end): the completion the look finds runs after it.
TEST(OwnIoContextLook, WorkDueBeforeTheNextLookRunsOnceBeforeEachKindOfLook) {
    const std::vector<std::pair<const char*, std::function<void(AsioUtils::OwnIoContext&)>>> looks = {
        {"poll", [](AsioUtils::OwnIoContext& io) { io.Poll(); }},
        {"wait", [](AsioUtils::OwnIoContext& io) { EXPECT_TRUE(io.RunOne()); }},
        {"wait that looks first", [](AsioUtils::OwnIoContext& io) { EXPECT_TRUE(io.RunOne(1ms)); }},
        {"end", [](AsioUtils::OwnIoContext& io) { io.End(); }},
    };
    for (const auto& [name, look] : looks) {
        SCOPED_TRACE(name);
        AsioUtils::OwnIoContext io;
        std::string order;
        io.BeforeNextLook([&] { order += "a"; });
        io.BeforeNextLook([&] { order += "b"; });
        boost::asio::post(io.Context(), [&] { order += "c"; });  // what the look finds (End: dropped)
        look(io);
        if (std::string(name) == "end") {
            EXPECT_EQ(order, "ab");
            continue;
        }
        EXPECT_EQ(order, "abc");
        io.Poll();  // nothing is due any more
        EXPECT_EQ(order, "abc");
        io.End();
    }
}

}  // namespace
