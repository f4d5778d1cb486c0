/*
 * Keeps the time limit of a report and the path of the unfinished dump in static storage, so that
 * a signal handler can use both without allocating. Waiters poll the clock against the shared
 * start time, and whoever gives up deletes the dump while its open flag is set.
 */
#include "CrashReporter/ReportTime.h"

#include <limits.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace CrashReporter {

namespace {

constexpr std::int64_t c_pauseNs = 100'000'000;

std::atomic<std::int64_t> g_limitNs{std::chrono::nanoseconds(c_defaultReportTimeLimit).count()};
std::atomic<std::int64_t> g_reportStartNs{0};

// Written before g_dumpOpen is set and read only while it is: plain bytes, no allocation.
char g_dumpPath[PATH_MAX];
std::atomic<bool> g_dumpOpen{false};

}  // namespace

void SetReportTimeLimit(std::chrono::milliseconds limit) {
    g_limitNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count());
}

std::int64_t MonotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void StartReportClock() {
    std::int64_t none = 0;
    // Zero stands for "not started", so the exchange fails for later callers and the first start
    // time stays.
    g_reportStartNs.compare_exchange_strong(none, MonotonicNs());
}

void WaitForReportTime(std::int64_t sinceNs) {
    for (;;) {
        const std::int64_t start = g_reportStartNs.load();
        // Worked out anew each round: with a limit of 30 s, a wait begun at 0 s lasts until 40 s
        // if the report starts at 10 s.
        const std::int64_t left = (start != 0 ? start : sinceNs) + g_limitNs.load() - MonotonicNs();
        if (left <= 0) return;
        timespec pause{0, static_cast<long>(std::min(left, c_pauseNs))};
        ::nanosleep(&pause, nullptr);
    }
}

void DumpStarted(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (text.size() >= sizeof g_dumpPath) return;  // not deleted then
    std::memcpy(g_dumpPath, text.c_str(), text.size() + 1);
    g_dumpOpen.store(true);
}

void DumpFinished() { g_dumpOpen.store(false); }

void DeleteUnfinishedDump() {
    // The exchange lets one caller at most unlink the file.
    if (g_dumpOpen.exchange(false)) ::unlink(g_dumpPath);
}

}  // namespace CrashReporter
