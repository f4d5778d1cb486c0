// Messages per second through a message thread, side by side with a bare
// boost::asio::io_context running on one thread and fed with post(): the same work (a
// closure that bumps a counter) posted from the thread itself and from another thread.
// Prints both rates and ours/theirs for each path.
//
// Usage: MsgThreadVsAsio [messages per run, default 1000000]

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

#include "iCore/MsgObject.h"
#include "iCore/MsgThread.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int c_repeats = 5;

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

// The best of a few runs, in messages per second. post(n) queues n closures (from the
// measuring thread or from the worker, as the path wants) and returns.
double BestRate(std::uint64_t messages, Sink& sink, const std::function<void(std::uint64_t)>& post) {
    double best = 0;
    for (int run = 0; run < c_repeats; ++run) {
        sink.Reset(messages);
        std::future<void> done = sink.m_done.get_future();
        const auto start = Clock::now();
        post(messages);
        done.wait();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        best = std::max(best, static_cast<double>(messages) / seconds);
    }
    return best;
}

struct Rates {
    double sameThread;
    double crossThread;
};

Rates OursRates(std::uint64_t messages) {
    iCore::MsgThread thread("Bench", Platform::Thread::Priority::Normal, true, true);
    BenchObj obj(thread);
    Sink sink;
    Rates rates{};
    rates.sameThread = BestRate(messages, sink, [&](std::uint64_t n) {
        obj.PostLambda([&obj, &sink, n] {
            for (std::uint64_t i = 0; i < n; ++i) obj.PostLambda([&sink] { sink.Bump(); });
        });
    });
    rates.crossThread = BestRate(messages, sink, [&](std::uint64_t n) {
        for (std::uint64_t i = 0; i < n; ++i) obj.PostLambda([&sink] { sink.Bump(); });
    });
    thread.Wait(10000, true);
    return rates;
}

Rates AsioRates(std::uint64_t messages) {
    boost::asio::io_context io;
    auto guard = boost::asio::make_work_guard(io);
    std::thread worker([&io] { io.run(); });
    Sink sink;
    Rates rates{};
    rates.sameThread = BestRate(messages, sink, [&](std::uint64_t n) {
        boost::asio::post(io, [&io, &sink, n] {
            for (std::uint64_t i = 0; i < n; ++i) boost::asio::post(io, [&sink] { sink.Bump(); });
        });
    });
    rates.crossThread = BestRate(messages, sink, [&](std::uint64_t n) {
        for (std::uint64_t i = 0; i < n; ++i) boost::asio::post(io, [&sink] { sink.Bump(); });
    });
    guard.reset();
    worker.join();
    return rates;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t messages = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    if (messages == 0) {
        std::fprintf(stderr, "usage: MsgThreadVsAsio [messages per run]\n");
        return 2;
    }
    const Rates ours = OursRates(messages);
    const Rates theirs = AsioRates(messages);
    std::printf("%llu messages per run, best of %d; one closure per message, one receiving thread\n",
                static_cast<unsigned long long>(messages), c_repeats);
    std::printf("%-14s %16s %16s %8s\n", "posted from", "ours msg/s", "asio msg/s", "ratio");
    std::printf("%-14s %16.0f %16.0f %8.2f\n", "same thread", ours.sameThread, theirs.sameThread,
                ours.sameThread / theirs.sameThread);
    std::printf("%-14s %16.0f %16.0f %8.2f\n", "other thread", ours.crossThread, theirs.crossThread,
                ours.crossThread / theirs.crossThread);
    return 0;
}
