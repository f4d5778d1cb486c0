/*
 * Builds the grouped text in one left-to-right pass over the decimal digits.
 */
#include "Tests/PlatformTests/DigitGroups.h"

namespace PlatformTests {

std::string GroupDigits(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string result;
    result.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // For 1234567 the digits left are 6 at i = 1 and 3 at i = 4; i > 0 keeps 123 from gaining
        // a leading mark.
        if (i > 0 && (digits.size() - i) % 3 == 0) result += '\'';
        result += digits[i];
    }
    return result;
}

}  // namespace PlatformTests
