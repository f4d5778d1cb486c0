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

}  // namespace

const std::array<std::uint32_t, 256>& Crc32Table() { return c_table; }

std::uint32_t RawCRC32(const void* pData, std::size_t size, std::uint32_t init, bool complement) {
    std::uint32_t crc = init;
    const auto* bytes = static_cast<const unsigned char*>(pData);
    for (std::size_t i = 0; i < size; ++i) crc = (crc >> 8) ^ c_table[(bytes[i] ^ crc) & 0xFF];
    return complement ? ~crc : crc;
}

}  // namespace Utils
