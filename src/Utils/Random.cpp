/*
 * Steps a 32-bit state and scales it to the caller's range; strings draw on the same sequence, so
 * generating one moves later numbers on.
 */
#include "Utils/Random.h"

namespace Utils {

namespace {
constexpr std::uint32_t c_multiplier = 134775813;  // 0x08088405
const char c_defaultAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
}  // namespace

std::uint32_t Random::Next(std::uint32_t range) {
    m_state = m_state * c_multiplier + 1;
    // The high half of the 64-bit product scales the state into the range: from state 1 with range
    // 100, 134775814 * 100 >> 32 is 3.
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(range) * m_state) >> 32);
}

std::string Random::GenerateString(std::uint64_t length, const std::string& alphabet) {
    const std::string_view chars = alphabet.empty() ? std::string_view(c_defaultAlphabet) : std::string_view(alphabet);
    std::string result;
    result.reserve(length);
    for (std::uint64_t i = 0; i < length; ++i) result += chars[Next(static_cast<std::uint32_t>(chars.size()))];
    return result;
}

}  // namespace Utils
