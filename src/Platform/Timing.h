#pragma once

#include <cstdint>

namespace Platform {

// Busy-waits the given microseconds on the steady clock; never sleeps. 0 or less
// returns after one clock read.
void ThreadWaitUS(std::int32_t us);

// Sleeps the calling thread for 1 ms on the steady clock.
void SleepOneMs();

// Milliseconds of the monotonic clock as 32 bits: wraps after about 49.7 days, as the
// tick counts of timers and time-outs expect.
std::uint32_t TickCount();
inline std::uint32_t GetTickCount() { return TickCount(); }

// Tests replace the tick source (to cross the wrap, for example); null restores the
// clock. Returns the previous source.
using TickCountSource = std::uint32_t (*)();
TickCountSource SetTickCountSource(TickCountSource source);

}  // namespace Platform
