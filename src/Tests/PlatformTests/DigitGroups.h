#pragma once

#include <cstdint>
#include <string>

namespace PlatformTests {

// Decimal digits with "'" between groups of three counted from the right: 1234567 gives
// "1'234'567"; three digits or fewer stay as they are.
std::string GroupDigits(std::uint64_t value);

}  // namespace PlatformTests
