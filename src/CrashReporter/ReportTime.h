#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace CrashReporter {

// How long the report and the dump of a fatal stop may take, and what is left when the
// process ends before they are done. Whoever waits for the report (a second fatal stop, the
// faulting thread) waits this long and then ends the process itself; a dump cut short is
// deleted then, so that no dump that cannot be read stays behind.
// All but SetReportTimeLimit and DumpStarted are async-signal-safe: the faulting thread
// waits inside its signal handler.

constexpr std::chrono::seconds c_defaultReportTimeLimit{30};

// For a process that must not wait as long. Counts for waits that begin afterwards.
void SetReportTimeLimit(std::chrono::milliseconds limit);

// CLOCK_MONOTONIC in nanoseconds.
std::int64_t MonotonicNs();

// The report begins now: its time counts from here. Only the first call counts.
void StartReportClock();

// Returns when the report's time is over: the limit from its start, or from sinceNs
// (MonotonicNs) while it has not started. The process normally ends first.
void WaitForReportTime(std::int64_t sinceNs);

// The dump being written, from the opening of its file until DumpFinished.
void DumpStarted(const std::filesystem::path& path);
void DumpFinished();
// Deletes the dump that is being written, if there is one.
void DeleteUnfinishedDump();

}  // namespace CrashReporter
