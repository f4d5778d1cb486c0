#pragma once

#include <cstdint>

namespace Platform {

// The time-out, in milliseconds, that every wait of this program taking one reads as "no
// limit" (thread events, queues, workers, child processes, waitables, poll).
inline constexpr std::uint32_t c_waitForever = 0xFFFFFFFFu;

}  // namespace Platform
