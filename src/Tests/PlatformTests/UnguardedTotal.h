#pragma once

#include <cstdint>

namespace PlatformTests {

// The verdict on a total that threads added to without a lock: each store writes an
// earlier total plus one addend, so updates can be lost but none can be gained. A total
// above the exact sum, or nothing at all from a run that had jobs, throws
// ESS::TutException with the condition that failed.
void CheckUnguardedTotal(std::uint64_t total, std::uint64_t expected);

}  // namespace PlatformTests
