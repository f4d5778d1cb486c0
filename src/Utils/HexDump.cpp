/*
 * Turns raw bytes into readable hexadecimal text; one overload does the formatting and the other
 * two forward to it.
 */
#include "Utils/HexDump.h"

#include "ESS/Assert.h"

namespace Utils {

namespace {
constexpr char c_hexDigits[] = "0123456789abcdef";
}

void DumpToHexString(const void* pData, std::size_t size, std::string& out, std::size_t maxBytes,
                     const std::string& cutMarker) {
    ESS_ASSERT(pData != 0);
    out.clear();
    if (size == 0) return;

    // With size 5 and maxBytes 2, two bytes and the marker come out, as in "00 0f (...)"; a
    // maxBytes equal to size cuts nothing.
    const bool cut = maxBytes != 0 && maxBytes < size;
    const std::size_t shown = cut ? maxBytes : size;
    out.reserve(shown * 3 + (cut ? cutMarker.size() + 1 : 0));

    const auto* bytes = static_cast<const unsigned char*>(pData);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i != 0) out += ' ';
        out += c_hexDigits[bytes[i] >> 4];
        out += c_hexDigits[bytes[i] & 0x0F];
    }
    if (cut) {
        out += ' ';
        out += cutMarker;
    }
}

std::string DumpToHexString(const void* pData, std::size_t size, std::size_t maxBytes) {
    std::string out;
    DumpToHexString(pData, size, out, maxBytes);
    return out;
}

void DumpToHexString(const std::vector<unsigned char>& data, std::string& out) {
    out.clear();
    // An empty vector's data() may be null, which the raw overload asserts against.
    if (data.empty()) return;
    DumpToHexString(data.data(), data.size(), out);
}

}  // namespace Utils
