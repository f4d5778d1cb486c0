#pragma once

#include <cstddef>
#include <cstdint>

namespace ObLogV2::EncFormat {

// "LOGZ", then the version 0x01AB1020 little-endian.
constexpr std::uint8_t c_header[8] = {'L', 'O', 'G', 'Z', 0x20, 0x10, 0xAB, 0x01};
constexpr std::size_t c_magicSize = 4;
constexpr std::size_t c_blockSize = 128 * 1024;

}  // namespace ObLogV2::EncFormat
