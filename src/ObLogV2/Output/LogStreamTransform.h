#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

#include "Utils/ByteArray.h"

namespace ObLogV2::Details {

// The keystream of enciphered log files: MT19937 seeded with the key; each byte is the
// top 8 bits of the next output. One transform per file: it only ever runs forward.
class StreamTransform {
public:
    explicit StreamTransform(std::uint32_t key) : m_gen(key) {}

    // count bytes, each XOR the next keystream byte.
    Utils::ByteArray BlockProcess(const void* p, std::size_t count);
    // The same in place.
    void ProcessInPlace(std::uint8_t* p, std::size_t count);

private:
    std::mt19937 m_gen;
};

}  // namespace ObLogV2::Details
