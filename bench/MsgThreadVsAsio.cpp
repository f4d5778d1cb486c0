// Messages per second through a message thread, side by side with a bare
// boost::asio::io_context running on one thread and fed with post(): the same work (a
// closure that bumps a counter) posted from the thread itself and from another thread.
// The same-thread path gets an io_context with the concurrency hint 1, as a single-threaded
// asio user sets it (its posts then skip the scheduler's lock); the other path keeps the
// default one. Prints both rates, ours/theirs for each path and the machine it ran on.
//
// Usage: MsgThreadVsAsio [messages per run, 1..999999999999, default 1000000]

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "BenchEnv.h"
#include "BenchLogs.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgThread.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int c_repeats = 9;

// The receiver: counts what ran and tells the waiting thread when the last one did.
struct Sink {
    std::uint64_t m_expected = 0;
    std::uint64_t m_count = 0;
    std::promise<void> m_done;

    void Reset(std::uint64_t expected) {
        m_expected = expected;
        m_count = 0;
        m_done = std::promise<void>();
    }
    void Bump() {
        if (++m_count == m_expected) m_done.set_value();
    }
};

class BenchObj : public iCore::MsgObject {
public:
    explicit BenchObj(iCore::MsgThread& thread) : MsgObject(thread, NotOwned) {}
};

// One run, in messages per second. post(n) queues n closures (from the measuring thread
// or from the worker, as the path wants) and returns.
double Rate(std::uint64_t messages, Sink& sink, const std::function<void(std::uint64_t)>& post) {
    sink.Reset(messages);
    std::future<void> done = sink.m_done.get_future();
    const auto start = Clock::now();
    post(messages);
    done.wait();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return static_cast<double>(messages) / seconds;
}

// Both receivers live side by side; their runs alternate, so that both see the same
// machine load, and the best run of each counts.
struct Paths {
    std::function<void(std::uint64_t)> sameThread;
    std::function<void(std::uint64_t)> crossThread;
};

struct Rates {
    double sameThread = 0;
    double crossThread = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const BenchEnv::PrivateLog privateLog;
    const std::uint64_t messages = argc == 2 ? BenchEnv::PositiveCount(argv[1], 12) : 1000000;
    if (argc > 2 || messages == 0) {
        std::fprintf(stderr, "usage: MsgThreadVsAsio [messages per run, 1..999999999999]\n");
        return 2;
    }

    Sink oursSink, asioSink;
    iCore::MsgThread thread("Bench", Platform::Thread::Priority::Normal, true, true);
    BenchObj obj(thread);
    const Paths ours{[&](std::uint64_t n) {
                         obj.PostLambda([&obj, &oursSink, n] {
                             for (std::uint64_t i = 0; i < n; ++i) obj.PostLambda([&oursSink] { oursSink.Bump(); });
                         });
                     },
                     [&](std::uint64_t n) {
                         for (std::uint64_t i = 0; i < n; ++i) obj.PostLambda([&oursSink] { oursSink.Bump(); });
                     }};

    boost::asio::io_context io;
    auto guard = boost::asio::make_work_guard(io);
    std::thread worker([&io] { io.run(); });
    boost::asio::io_context single(1);
    auto singleGuard = boost::asio::make_work_guard(single);
    std::thread singleWorker([&single] { single.run(); });
    const Paths asio{[&](std::uint64_t n) {
                         boost::asio::post(single, [&single, &asioSink, n] {
                             for (std::uint64_t i = 0; i < n; ++i)
                                 boost::asio::post(single, [&asioSink] { asioSink.Bump(); });
                         });
                     },
                     [&](std::uint64_t n) {
                         for (std::uint64_t i = 0; i < n; ++i) boost::asio::post(io, [&asioSink] { asioSink.Bump(); });
                     }};

    Rates oursBest, asioBest;
    for (int run = 0; run < c_repeats; ++run) {
        oursBest.sameThread = std::max(oursBest.sameThread, Rate(messages, oursSink, ours.sameThread));
        asioBest.sameThread = std::max(asioBest.sameThread, Rate(messages, asioSink, asio.sameThread));
        oursBest.crossThread = std::max(oursBest.crossThread, Rate(messages, oursSink, ours.crossThread));
        asioBest.crossThread = std::max(asioBest.crossThread, Rate(messages, asioSink, asio.crossThread));
    }
    guard.reset();
    worker.join();
    singleGuard.reset();
    singleWorker.join();
    thread.Wait(10000, true);

    std::printf("%llu messages per run, best of %d alternating runs; one closure per message, one receiving thread\n",
                static_cast<unsigned long long>(messages), c_repeats);
    std::printf("%-14s %16s %16s %8s\n", "posted from", "ours msg/s", "asio msg/s", "ratio");
    std::printf("%-14s %16.0f %16.0f %8.2f\n", "same thread", oursBest.sameThread, asioBest.sameThread,
                oursBest.sameThread / asioBest.sameThread);
    std::printf("%-14s %16.0f %16.0f %8.2f\n", "other thread", oursBest.crossThread, asioBest.crossThread,
                oursBest.crossThread / asioBest.crossThread);
    BenchEnv::PrintMachine();
    return 0;
}
