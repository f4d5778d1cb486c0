#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Utils {

// Table-driven reflected CRC-32 (ISO-HDLC / IEEE 802.3, as in zlib and PNG).
// With init 0xFFFFFFFF and complement set it is the standard CRC-32. For incremental use
// pass the uncomplemented result of one piece as the init of the next and complement
// only the last. A size of 0 returns init (complemented when asked).
std::uint32_t RawCRC32(const void* pData, std::size_t size, std::uint32_t init, bool complement);

// The 256-entry table (entry 1 is 0x77073096, entry 255 is 0x2D02EF8D).
const std::array<std::uint32_t, 256>& Crc32Table();

}  // namespace Utils
