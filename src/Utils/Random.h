#pragma once

#include <cstdint>
#include <string>

namespace Utils {

// A tiny deterministic linear congruential generator: the same seed, the same sequence.
// Not guarded: one owner, one thread.
class Random {
public:
    Random() = default;
    explicit Random(std::uint32_t seed) : m_state(seed) {}

    // Advances once; a value in 0 .. range - 1 (0 for a range of 0).
    std::uint32_t Next(std::uint32_t range);

    // length characters drawn from the alphabet (empty: digits and ASCII letters), one
    // Next per character.
    std::string GenerateString(std::uint64_t length, const std::string& alphabet = {});

    std::uint32_t State() const { return m_state; }

private:
    std::uint32_t m_state = 1;
};

}  // namespace Utils
