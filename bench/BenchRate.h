#pragma once

// The rate measure the side-by-side benchmarks share.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>

namespace Bench {

// Calls per second: the best of `rounds` rounds of about `seconds` each; the clock is read
// after every `batch` calls.
inline double Rate(double seconds, const std::function<void()>& op, int batch = 64, int rounds = 5) {
    using Clock = std::chrono::steady_clock;
    double best = 0;
    for (int round = 0; round < rounds; ++round) {
        std::uint64_t calls = 0;
        const auto start = Clock::now();
        const auto until = start + std::chrono::duration<double>(seconds);
        auto now = start;
        while (now < until) {
            for (int i = 0; i < batch; ++i) op();
            calls += static_cast<std::uint64_t>(batch);
            now = Clock::now();
        }
        best = std::max(best, static_cast<double>(calls) / std::chrono::duration<double>(now - start).count());
    }
    return best;
}

}  // namespace Bench
