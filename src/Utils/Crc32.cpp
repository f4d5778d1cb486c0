#include "Utils/Crc32.h"

namespace Utils {

namespace {

constexpr std::uint32_t c_polynomial = 0x04C11DB7;

constexpr std::uint32_t Reflect(std::uint32_t value, int bits) {
    std::uint32_t result = 0;
    for (int i = 0; i < bits; ++i) {
        result = (result << 1) | (value & 1);
        value >>= 1;
    }
    return result;
}

// Entry i: the reflected remainder of the reflected byte i under the polynomial.
constexpr std::array<std::uint32_t, 256> MakeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t reg = Reflect(i, 8) << 24;
        for (int bit = 0; bit < 8; ++bit) reg = (reg & 0x80000000u) ? (reg << 1) ^ c_polynomial : reg << 1;
        table[i] = Reflect(reg, 32);
    }
    return table;
}

// Built by the compiler: ready before any code of the process runs.
constexpr std::array<std::uint32_t, 256> c_table = MakeTable();
static_assert(c_table[1] == 0x77073096u && c_table[255] == 0x2D02EF8Du);

// Eight bytes per step ("slicing by 8"): table k is the register after byte i and k zero
// bytes, so eight lookups replace eight dependent steps of the one-table loop.
constexpr std::array<std::array<std::uint32_t, 256>, 8> MakeSlices() {
    std::array<std::array<std::uint32_t, 256>, 8> slices{};
    slices[0] = c_table;
    for (std::size_t k = 1; k < 8; ++k) {
        for (std::size_t i = 0; i < 256; ++i) {
            const std::uint32_t prev = slices[k - 1][i];
            slices[k][i] = (prev >> 8) ^ c_table[prev & 0xFF];
        }
    }
    return slices;
}

constexpr std::array<std::array<std::uint32_t, 256>, 8> c_slices = MakeSlices();

std::uint32_t Load32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

const std::array<std::uint32_t, 256>& Crc32Table() { return c_table; }

std::uint32_t RawCRC32(const void* pData, std::size_t size, std::uint32_t init, bool complement) {
    std::uint32_t crc = init;
    const auto* bytes = static_cast<const unsigned char*>(pData);
    const auto& t = c_slices;
    for (; size >= 8; size -= 8, bytes += 8) {
        const std::uint32_t lo = Load32(bytes) ^ crc;
        const std::uint32_t hi = Load32(bytes + 4);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (; size > 0; --size, ++bytes) crc = (crc >> 8) ^ c_table[(*bytes ^ crc) & 0xFF];
    return complement ? ~crc : crc;
}

}  // namespace Utils
