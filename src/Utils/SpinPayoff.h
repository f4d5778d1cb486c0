#pragma once

// Whether a thread about to sleep should first look for its next work for a short while
// (a spin): worth it while the looks find something, as when a peer answers within
// microseconds; pure loss on a host with more work than processors, where the peer gets no
// processor during the look and the look takes one from the others. After c_missesToRest
// looks in a row that found nothing, the thread sleeps at once for the next c_restSleeps
// sleeps, then tries one look again. One thread's only.
//
// Usage (before each sleep):
//     if (m_spin.ShouldLook()) m_spin.Looked(LookForWork());
//     Sleep();

#include <cstdint>

namespace Utils {

class SpinPayoff {
public:
    static constexpr std::uint32_t c_missesToRest = 4;
    static constexpr std::uint32_t c_restSleeps = 32;

    [[nodiscard]] bool ShouldLook() {
        if (m_rest == 0) return true;
        --m_rest;
        return false;
    }

    void Looked(bool found) {
        if (found) {
            m_misses = 0;
            return;
        }
        if (++m_misses < c_missesToRest) return;
        m_misses = c_missesToRest - 1;  // after the rest, one more miss rests again
        m_rest = c_restSleeps;
    }

private:
    std::uint32_t m_misses = 0;  // looks in a row that found nothing
    std::uint32_t m_rest = 0;    // sleeps left without a look
};

}  // namespace Utils
