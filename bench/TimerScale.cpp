// What a message timer costs as the number of armed timers grows, side by side with
// boost::asio::steady_timer on an io_context (the timer a user would otherwise pick).
// For 10, 1,000 and 100,000 armed timers it prints, per operation:
//   start - restarting an armed timer with a new interval,
//   stop  - disarming an armed timer and arming it again (a stop/start pair),
//   fire  - arming every timer for 1 ms and running all their handlers, per timer, in
//           processor time of the whole process: the 1 ms wait is spent asleep and costs
//           nothing, and the hand-over of the arming to the timers' thread and back (an
//           empty round trip, measured alike) is taken off. What is left is arming plus
//           expiry, with each side's wake-ups shared by the timers that fire together:
//           with 10 timers those wake-ups are most of it (ours crosses threads: the
//           timer thread wakes and queues each event to the owner's thread, which wakes
//           in turn; asio wakes the one thread that keeps its timer queue and runs the
//           handlers).
// Ours runs on a message thread (the shared timer thread fires, the owner's thread runs
// the handler); asio's on the thread that runs its io_context. Start and stop are wall
// time on that one thread. Both take the best of 5.
//
// Usage: TimerScale [operations per measurement, default 200000]

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "BenchEnv.h"
#include "BenchLogs.h"
#include "Platform/Thread.h"
#include "Utils/VirtualInvoke.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgThread.h"
#include "iCore/MsgTimer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int c_repeats = 5;
constexpr std::uint32_t c_farMs = 1000000;  // armed, never due during a run

double NsPer(Clock::duration d, std::uint64_t ops) {
    return std::chrono::duration<double, std::nano>(d).count() / static_cast<double>(ops);
}

// Processor time of every thread of the process so far, in nanoseconds.
double ProcessCpuNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// The processor time of handing an empty closure to the timers' thread and waiting for it:
// what the firing measurement spends besides the timers. The least of a few.
double HandOverCpuNs(const std::function<void(const std::function<void()>&)>& onThread) {
    double least = 1e300;
    for (int i = 0; i < 3; ++i) {
        const double before = ProcessCpuNs();
        onThread([] {});
        least = std::min(least, ProcessCpuNs() - before);
    }
    return least;
}

struct Costs {
    double start = 1e300;
    double stop = 1e300;
    double fire = 1e300;
    void Best(const Costs& c) {
        start = std::min(start, c.start);
        stop = std::min(stop, c.stop);
        fire = std::min(fire, c.fire);
    }
};

// --- ours ------------------------------------------------------------------------------

class TimerOwner : public iCore::MsgObject {
public:
    TimerOwner(iCore::MsgThread& thread, std::size_t count) : MsgObject(thread, NotOwned), m_timers(count) {
        for (auto& t : m_timers) {
            t = std::make_unique<iCore::MsgTimerT<int>>();
            t->InitOwner(this);
            t->BindEvent(this, &TimerOwner::OnTimer);
        }
    }
    void OnTimer(iCore::MsgTimerT<int>* /*pTimer*/) {
        if (++m_fired == m_expected) m_done.set_value();
    }

    std::vector<std::unique_ptr<iCore::MsgTimerT<int>>> m_timers;
    std::uint64_t m_fired = 0;
    std::uint64_t m_expected = 0;
    std::promise<void> m_done;
};

void OnThread(iCore::MsgThread& thread, const std::function<void()>& fn) {
    std::promise<void> done;
    thread.AsyncVirtualInvoke(new Utils::VIFunctor<>([&] {
        fn();
        done.set_value();
    }));
    done.get_future().wait();
}

Costs Ours(std::size_t armed, std::uint64_t ops) {
    iCore::MsgThread thread("TimerScale", Platform::Thread::Priority::Normal, true, false);
    std::unique_ptr<TimerOwner> owner;
    OnThread(thread, [&] { owner = std::make_unique<TimerOwner>(thread, armed); });
    Costs costs;
    std::mt19937 random(7);
    OnThread(thread, [&] {
        for (auto& t : owner->m_timers) t->Start(c_farMs + random() % c_farMs, false);
        auto begin = Clock::now();
        for (std::uint64_t i = 0; i < ops; ++i)
            owner->m_timers[random() % armed]->Start(c_farMs + random() % c_farMs, false);
        costs.start = NsPer(Clock::now() - begin, ops);
        begin = Clock::now();
        for (std::uint64_t i = 0; i < ops; ++i) {
            auto& t = owner->m_timers[random() % armed];
            t->Stop();
            t->Start(c_farMs + random() % c_farMs, false);
        }
        costs.stop = NsPer(Clock::now() - begin, ops);
        for (auto& t : owner->m_timers) t->Stop();
    });
    // Fire: every armed timer at once, 1 ms from now.
    std::future<void> done;
    OnThread(thread, [&] {
        owner->m_fired = 0;
        owner->m_expected = armed;
        owner->m_done = std::promise<void>();
        done = owner->m_done.get_future();
    });
    const double handOver = HandOverCpuNs([&thread](const std::function<void()>& fn) { OnThread(thread, fn); });
    const double cpuBefore = ProcessCpuNs();
    OnThread(thread, [&] {
        for (auto& t : owner->m_timers) t->Start(1, false);
    });
    done.wait();
    costs.fire = (ProcessCpuNs() - cpuBefore - handOver) / static_cast<double>(armed);
    OnThread(thread, [&] { owner.reset(); });
    return costs;
}

// --- asio ------------------------------------------------------------------------------

Costs Asio(std::size_t armed, std::uint64_t ops) {
    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::thread runner([&io] { io.run(); });
    std::vector<std::unique_ptr<boost::asio::steady_timer>> timers;
    timers.reserve(armed);
    for (std::size_t i = 0; i < armed; ++i) timers.push_back(std::make_unique<boost::asio::steady_timer>(io));
    auto onThread = [&io](const std::function<void()>& fn) {
        std::promise<void> done;
        boost::asio::post(io, [&] {
            fn();
            done.set_value();
        });
        done.get_future().wait();
    };
    std::uint64_t fired = 0;
    std::uint64_t expected = 0;
    std::promise<void> allFired;
    auto handler = [&](const boost::system::error_code& ec) {
        if (!ec && ++fired == expected) allFired.set_value();
    };
    auto arm = [&](boost::asio::steady_timer& t, std::uint32_t ms) {
        t.expires_after(std::chrono::milliseconds(ms));  // cancels a pending wait
        t.async_wait(handler);
    };
    Costs costs;
    std::mt19937 random(7);
    onThread([&] {
        for (auto& t : timers) arm(*t, c_farMs + random() % c_farMs);
        auto begin = Clock::now();
        for (std::uint64_t i = 0; i < ops; ++i) arm(*timers[random() % armed], c_farMs + random() % c_farMs);
        costs.start = NsPer(Clock::now() - begin, ops);
        begin = Clock::now();
        for (std::uint64_t i = 0; i < ops; ++i) {
            auto& t = *timers[random() % armed];
            t.cancel();
            arm(t, c_farMs + random() % c_farMs);
        }
        costs.stop = NsPer(Clock::now() - begin, ops);
        for (auto& t : timers) t->cancel();
    });
    // Let the cancelled waits' completions run before measuring the firing.
    onThread([] {});
    std::future<void> done;
    onThread([&] {
        fired = 0;
        expected = armed;
        allFired = std::promise<void>();
        done = allFired.get_future();
    });
    const double handOver = HandOverCpuNs(onThread);
    const double cpuBefore = ProcessCpuNs();
    onThread([&] {
        for (auto& t : timers) arm(*t, 1);
    });
    done.wait();
    costs.fire = (ProcessCpuNs() - cpuBefore - handOver) / static_cast<double>(armed);
    timers.clear();
    work.reset();
    runner.join();
    return costs;
}

bool ParseCount(const char* text, std::uint64_t& value) {
    char* end = nullptr;
    if (text[0] < '0' || text[0] > '9') return false;
    value = std::strtoull(text, &end, 10);
    return *end == '\0' && value > 0 && value < (1ull << 40);
}

}  // namespace

int main(int argc, char** argv) {
    const BenchEnv::PrivateLog privateLog;
    std::uint64_t ops = 200000;
    if (argc > 2 || (argc == 2 && !ParseCount(argv[1], ops))) {
        std::fprintf(stderr, "usage: TimerScale [operations per measurement, a positive number]\n");
        return 2;
    }
    // A process keeps its timer thread for its whole life: without a thread holding it, each
    // run would start a new one, with a cold heap of its own.
    iCore::MsgThread keeper("TimerScaleKeeper", Platform::Thread::Priority::Normal, true, false);
    std::printf("%10s  %-5s %12s %12s %10s\n", "armed", "op", "ours ns/op", "asio ns/op", "ours/asio");
    std::printf("%10s  %-5s %12s %12s\n", "", "fire", "(cpu)", "(cpu)");
    for (std::size_t armed : {std::size_t{10}, std::size_t{1000}, std::size_t{100000}}) {
        Costs ours;
        Costs asio;
        for (int i = 0; i < c_repeats; ++i) {  // taking turns, so both see the same machine
            ours.Best(Ours(armed, ops));
            asio.Best(Asio(armed, ops));
        }
        auto row = [armed](const char* op, double o, double a) {
            std::printf("%10zu  %-5s %12.1f %12.1f %10.2f\n", armed, op, o, a, o / a);
        };
        row("start", ours.start, asio.start);
        row("stop", ours.stop, asio.stop);
        row("fire", ours.fire, asio.fire);
    }
    BenchEnv::PrintMachine();
    return 0;
}
