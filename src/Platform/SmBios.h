#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Win32 {

// The machine's identity from the firmware's system information structure (SMBIOS type 1),
// byte for byte as the firmware stores the texts.
struct SystemInfo {
    std::string m_manufacturer;
    std::string m_product;
    std::string m_version;
    std::string m_serial;

    bool operator==(const SystemInfo&) const = default;
};

// "manufacturer '<m>'; product '<p>'; ver <v>; serial <s>".
std::string FormatSystemInfo(const SystemInfo& info);

namespace SmBios {

// The raw block's header: calling method, major and minor version, DMI revision, then the
// structure table's length (little-endian); the table follows.
constexpr std::size_t c_headerSize = 8;
constexpr std::uint8_t c_systemInformationType = 1;

// Finds the system information structure in a raw block (header and structure table) and
// returns its four texts. The block is untrusted: no byte outside it is read. Throws
// ESS::Exception with "invalid structure header", "invalid structure", "unexpected end of
// data", "System information not found" or "invalid string index <n> in System information
// structure"; a block too short for its own header is "get data failed".
SystemInfo ParseSystemInfo(std::string_view raw);

// The 8-byte header for a structure table read without one (Linux exposes the bare table).
std::string MakeHeader(std::uint32_t tableLength, std::uint8_t major = 0, std::uint8_t minor = 0);

}  // namespace SmBios

}  // namespace Win32
