#pragma once

// A process that does the work of many ordinary processes (the host service relays every
// session of the host, each of which a main job would relay in a process of its own) asks
// for as many shares of the processors. Where the kernel's scheduler first shares the
// processors between sessions (autogroup: each session's processes are one group), a
// thread's own priority counts only inside its group, so the share is the group's nice.
// Raising it needs the privilege to raise priorities (root).

#include <chrono>
#include <cstddef>

namespace Platform {

// The group nice whose weight is about `shares` times a group's at nice 0 (each step of
// nice weighs 1.25 times the next), within -20..0.
int GroupNiceForShares(std::size_t shares);

// Sets the calling process's session group nice; false where the kernel has no such group
// for it or refuses.
[[nodiscard]] bool SetOwnGroupNice(int nice);

// Such a process wakes for every message of every session it carries, and so do the
// processes that carry each session's other hops. On a host with no processor free, each
// wake-up preempted whatever ran, most often another hop a few hundred microseconds into
// its own message, which then waited out a whole turn of every other group: thousands of
// times a second, until a busy session got half its share and fell behind for good. Batch
// scheduling (SCHED_BATCH) keeps the calling thread's share and nice but lets a wake-up
// wait for the running thread's turn to end instead; a wake-up onto an idle processor runs
// at once as before. Threads the calling thread starts afterwards inherit it, and where it
// is the main thread, so do the processes started from the process (Platform::SpawnChild
// gives a child its process's policy). False where refused.
[[nodiscard]] bool SetCurrentThreadBatch();

// The calling thread's processor time (user and system) since it started.
std::chrono::nanoseconds ThreadProcessorTime();

// A thread's nice counts only inside its process's group, so a thread of such a process that
// works for callers not yet known (the look-up of a stranger's processes), at the lowest nice,
// still weighs as much as the group's share against every other group: two of them busy with a
// flood's slow look-ups left the user processes of ten sessions starting at once a fraction of
// the processors, seconds each. Such a thread caps itself at a share of one processor: where
// its work looks at the clock it calls RestToThreadShare, which sleeps for as long as the
// thread worked past its share (beyond a first c_threadShareBurst of work, so that a short job
// never rests). share: above 0; 1 or more, no cap (every thread's start).
void CapThreadShare(double share);
inline constexpr std::chrono::milliseconds c_threadShareBurst{20};
void RestToThreadShare();
// How long the calling thread has rested to its share since it started: a deadline of work
// does not count it as time the host took from the work.
std::chrono::nanoseconds ThreadRested();

}  // namespace Platform
