#pragma once

#include <cstdint>

namespace Platform {

// Blocks the calling thread for at least ms milliseconds of the steady clock; 0 returns
// at once. For fixed pauses only: waiting for something is done on that something.
void SleepMs(std::uint32_t ms);

}  // namespace Platform
