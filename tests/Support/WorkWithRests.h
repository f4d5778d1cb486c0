#pragma once

// Busy work of the calling thread's own, looking at the clock as a scan does: every
// millisecond of work it rests to the thread's share (Platform::RestToThreadShare).

#include <chrono>

#include "Platform/SchedulingShare.h"

namespace Support {

inline void WorkWithRests(std::chrono::nanoseconds work) {
    const std::chrono::nanoseconds from = Platform::ThreadProcessorTime();
    std::chrono::nanoseconds lookedAt = from;
    for (;;) {
        const std::chrono::nanoseconds now = Platform::ThreadProcessorTime();
        if (now - from >= work) return;
        if (now - lookedAt >= std::chrono::milliseconds(1)) {
            Platform::RestToThreadShare();
            lookedAt = Platform::ThreadProcessorTime();
        }
    }
}

}  // namespace Support
