#pragma once

// Raw SMBIOS blocks for the parser's tests and the fuzz target's seeds.

#include <cstdint>
#include <initializer_list>
#include <string>

#include "Platform/SmBios.h"

namespace Testing::SmBios {

// One structure: type, length byte (4 + the formatted bytes unless given), a handle, the
// formatted bytes, then the string set (each string and its zero, then one more zero;
// without strings just the two zero bytes).
inline std::string Structure(std::uint8_t type, const std::string& formatted,
                             std::initializer_list<std::string> strings, int lengthByte = -1) {
    std::string bytes;
    bytes += static_cast<char>(type);
    bytes += static_cast<char>(lengthByte >= 0 ? lengthByte : static_cast<int>(4 + formatted.size()));
    bytes += std::string("\x34\x12", 2);
    bytes += formatted;
    for (const std::string& text : strings) bytes += text + '\0';
    bytes += strings.size() == 0 ? std::string(2, '\0') : std::string(1, '\0');
    return bytes;
}

// A system information structure's formatted bytes after its header: the four string
// numbers, then a UUID.
inline std::string SystemNumbers(std::uint8_t manufacturer, std::uint8_t product, std::uint8_t version,
                                 std::uint8_t serial) {
    std::string bytes{static_cast<char>(manufacturer), static_cast<char>(product), static_cast<char>(version),
                      static_cast<char>(serial)};
    return bytes + std::string(16, '\x5a');
}

// The 8-byte header (length = the table's size) followed by the table.
inline std::string Raw(const std::string& table) {
    return Win32::SmBios::MakeHeader(static_cast<std::uint32_t>(table.size()), 3, 4) + table;
}

// A firmware's BIOS structure, then its system information.
inline std::string GoodTable() {
    return Structure(0, std::string("\x01\x02\x00\xe8\x03\x00", 6), {"SeaBIOS", "1.16.2-debian-1.16.2-1"}) +
           Structure(1, SystemNumbers(1, 2, 3, 4),
                     {"QEMU", "Standard PC (Q35 + ICH9, 2009)", "pc-q35-7.2", "SN-42  "}) +
           Structure(127, "", {});
}

}  // namespace Testing::SmBios
