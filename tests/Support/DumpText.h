#pragma once

// The texts of the dumps that readers sharing no code with ours check (python's json over
// tests/VelorinVdi/CheckWrittenJson.py): written by hand rather than through the program's
// conversions, so that a lone surrogate stays one.

#include <cstdio>
#include <string>

namespace Testing {

// The bytes in upper-case hexadecimal, two digits each.
inline std::string HexBytes(const std::string& bytes) {
    std::string out;
    char buffer[3];
    for (const char c : bytes) {
        std::snprintf(buffer, sizeof(buffer), "%02X", static_cast<unsigned char>(c));
        out += buffer;
    }
    return out;
}

// The text's UTF-16 units, four hexadecimal digits each; "-" for the empty text.
inline std::string Utf16UnitsHex(const std::wstring& text) {
    std::string out;
    char buffer[8];
    const auto unit = [&](unsigned u) {
        std::snprintf(buffer, sizeof(buffer), "%04X", u);
        out += buffer;
    };
    for (const wchar_t wc : text) {
        const auto c = static_cast<unsigned>(wc);
        if (c > 0xFFFF) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out.empty() ? "-" : out;
}

}  // namespace Testing
