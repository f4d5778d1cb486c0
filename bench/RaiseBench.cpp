// The cost of one raise with the stack trace the default policy gives it: caught without
// reading the trace, and caught with its text read (what a log of the exception pays).
// Side by side: a standard exception carrying a Boost.Stacktrace capture, the form a user
// would pick, with and without turning the capture into text. One and four raising
// threads, because captures share one process-wide lock.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/stacktrace/stacktrace.hpp>

#include "AppUtils/StackTraceControl.h"
#include "ESS/Raise.h"
#include "Utils/IBasicInterface.h"
#include "Utils/ThreadNames.h"

namespace {

// A few frames of ordinary calls between the catch and the raise, as in real code. Kept
// opaque to the optimiser, which would otherwise see the raise and fold the calls.
using Raiser = void (*)();

#if defined(__clang__)
#define RAISE_BENCH_OPAQUE __attribute__((noinline))
#else
#define RAISE_BENCH_OPAQUE __attribute__((noipa))
#endif

RAISE_BENCH_OPAQUE void Nested(int depth, Raiser raise) {
    if (depth > 0) {
        Nested(depth - 1, raise);
    } else {
        raise();
    }
    asm volatile("" ::: "memory");
}

[[noreturn]] void RaiseOurs() { ESS_THROW(ESS::Exception, L"bench"); }

constexpr int c_depth = 8;

class TracedError : public std::runtime_error {
public:
    TracedError() : std::runtime_error("bench"), m_trace(1, 256) {}
    const boost::stacktrace::stacktrace& Trace() const { return m_trace; }

private:
    boost::stacktrace::stacktrace m_trace;
};

[[noreturn]] void RaiseTheirs() { throw TracedError(); }

void RaiseCatch(benchmark::State& state) {
    std::size_t sink = 0;
    for (auto _ : state) {
        try {
            Nested(c_depth, RaiseOurs);
        } catch (const ESS::Exception& e) {
            sink += e.Text().size();
        }
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RaiseCatch)->Threads(1)->Threads(4)->UseRealTime();

void RaiseCatchReadTrace(benchmark::State& state) {
    std::size_t sink = 0;
    for (auto _ : state) {
        try {
            Nested(c_depth, RaiseOurs);
        } catch (const ESS::Exception& e) {
            sink += e.StackTrace().size();
        }
    }
    if (sink == 0) state.SkipWithError("no stack trace was captured");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RaiseCatchReadTrace)->Threads(1)->Threads(4)->UseRealTime();

void BoostTraceThrowCatch(benchmark::State& state) {
    std::size_t sink = 0;
    for (auto _ : state) {
        try {
            Nested(c_depth, RaiseTheirs);
        } catch (const TracedError& e) {
            sink += e.Trace().size();
        }
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BoostTraceThrowCatch)->Threads(1)->Threads(4)->UseRealTime();

void BoostTraceThrowCatchReadTrace(benchmark::State& state) {
    std::size_t sink = 0;
    for (auto _ : state) {
        try {
            Nested(c_depth, RaiseTheirs);
        } catch (const TracedError& e) {
            sink += boost::stacktrace::to_string(e.Trace()).size();
        }
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BoostTraceThrowCatchReadTrace)->Threads(1)->Threads(4)->UseRealTime();

// The table as usual, then each of our figures over the matching Boost.Stacktrace one
// (below 1: ours is cheaper), in real time and in CPU time (the steadier one on a busy
// machine).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            m_times[run.benchmark_name()] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        const std::pair<std::string, std::string> pairs[] = {{"RaiseCatch", "BoostTraceThrowCatch"},
                                                             {"RaiseCatchReadTrace", "BoostTraceThrowCatchReadTrace"}};
        for (const auto& [ours, theirs] : pairs) {
            for (const char* threads : {"/real_time/threads:1", "/real_time/threads:4"}) {
                const auto a = m_times.find(ours + threads);
                const auto b = m_times.find(theirs + threads);
                if (a == m_times.end() || b == m_times.end() || b->second.first <= 0 || b->second.second <= 0) continue;
                std::printf("ours/theirs %s%s: %.2f (CPU time %.2f)\n", ours.c_str(), threads,
                            a->second.first / b->second.first, a->second.second / b->second.second);
            }
        }
    }

private:
    std::map<std::string, std::pair<double, double>> m_times;  // real, CPU
};

}  // namespace

int main(int argc, char** argv) {
    Utils::ThreadNames::GetGlobal();  // the calling thread is "main", as in the program
    // The policy the application installs: ordinary exceptions carry their thread's stack.
    const std::unique_ptr<Utils::IVirtualDestroy> policy = AppUtils::InstallDefaultStackTraceController();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
