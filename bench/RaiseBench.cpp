// The cost of one raise with the stack trace the default policy gives it: caught without
// reading the trace, and caught with its text read (what a log of the exception pays).
// Side by side: a standard exception carrying a Boost.Stacktrace capture, the form a user
// would pick, with and without turning the capture into text. Both texts have the same
// form, one line per frame as ours writes it: Boost names each frame (its own lookup)
// and the line is written as ours writes it; the program checks that the two texts name
// the same frames below the raise before it measures. One and four raising threads,
// because captures share one process-wide lock.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/stacktrace/stacktrace.hpp>

#include "AppUtils/StackTraceControl.h"
#include "BenchMain.h"
#include "ESS/Raise.h"
#include "Platform/DebugInfo.h"
#include "Platform/StackTrace.h"
#include "Platform/StackWalker.h"
#include "Utils/IBasicInterface.h"
#include "Utils/ThreadNames.h"

// Not in an unnamed namespace: the frames of this program are exported (-rdynamic), so that
// Boost's lookup, which sees exported names only, names them as ours does.
namespace RaiseBench {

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

// The Boost capture as text in our form: each frame named by Boost, its parameters left
// out, written by our line writer (the address before the name without debug information).
std::string TraceText(const boost::stacktrace::stacktrace& trace) {
    std::vector<Platform::StackFrameRecord> frames;
    frames.reserve(trace.size());
    for (const boost::stacktrace::frame& frame : trace) {
        Platform::StackFrameRecord& record = frames.emplace_back();
        record.m_address = reinterpret_cast<std::uint64_t>(frame.address());
        record.m_name = Platform::NameWithoutParameters(frame.name());
    }
    static const Platform::StackItemFormater formater =
        Platform::IsPdbPresent() ? Platform::StackItemFormater::NameOnly() : Platform::StackItemFormater::AddressAndName();
    return Platform::FormatStackLines(frames, formater, false);
}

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
            sink += TraceText(e.Trace()).size();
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
    // Colours only on a terminal: a saved run keeps its ratio lines free of escape codes.
    RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}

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

// The frames' names of a trace text (without the addresses a text without debug
// information has), from the first line naming the nesting function down; none when no
// line does.
std::vector<std::string> NamesFromNested(const std::string& text) {
    std::vector<std::string> names;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(from, end - from);
        if (const std::size_t tab = line.find('\t'); tab != std::string::npos) line.erase(0, tab + 1);
        if (!names.empty() || line == "RaiseBench::Nested") names.push_back(std::move(line));
        from = end + 1;
    }
    return names;
}

// Raises both from here and compares their texts below the raise, where the stacks are
// the same: the same frames, named alike, except those Boost cannot name (not exported,
// such as the C library's local start-up function), which it writes as "<undefined>".
// Says how alike they are; false when they differ otherwise.
bool TextsAlikeBelowTheRaise() {
    std::string ours;
    std::string theirs;
    try {
        Nested(c_depth, RaiseOurs);
    } catch (const ESS::Exception& e) {
        ours = e.StackTrace();
    }
    try {
        Nested(c_depth, RaiseTheirs);
    } catch (const TracedError& e) {
        theirs = TraceText(e.Trace());
    }
    const std::vector<std::string> oursNames = NamesFromNested(ours);
    const std::vector<std::string> theirsNames = NamesFromNested(theirs);
    bool alike = !oursNames.empty() && oursNames.size() == theirsNames.size();
    std::size_t unnamed = 0;
    for (std::size_t i = 0; alike && i < oursNames.size(); ++i) {
        if (theirsNames[i] == "<undefined>" && oursNames[i] != theirsNames[i]) {
            ++unnamed;
        } else {
            alike = oursNames[i] == theirsNames[i];
        }
    }
    if (!alike) {
        std::fprintf(stderr, "RaiseBench: the trace texts differ below the raise\nours:\n%s\ntheirs:\n%s\n",
                     ours.c_str(), theirs.c_str());
        return false;
    }
    std::printf("trace texts: one line per frame on both sides; below the raise both list the same %zu frames, "
                "Boost leaving %zu unnamed (not exported)\n",
                oursNames.size(), unnamed);
    return true;
}

}  // namespace RaiseBench

int main(int argc, char** argv) {
    Utils::ThreadNames::GetGlobal();  // the calling thread is "main", as in the program
    // The policy the application installs: ordinary exceptions carry their thread's stack.
    const std::unique_ptr<Utils::IVirtualDestroy> policy = AppUtils::InstallDefaultStackTraceController();
    if (!RaiseBench::TextsAlikeBelowTheRaise()) return 1;
    RaiseBench::RatioReporter reporter;
    return BenchEnv::RunBenchmarks(argc, argv, &reporter);
}
