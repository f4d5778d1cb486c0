// Byte texts decoded as UTF-8 (and the other conversions a peer's text meets).
#include <string>

#include "FuzzSupport.h"
#include "Utils/StringUtils.h"

namespace {

bool IsScalarValue(wchar_t c) {
    const auto v = static_cast<std::uint32_t>(c);
    return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF);
}

}  // namespace

VDI_FUZZ_TARGET {
    Fuzz::SetUp();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const std::wstring wide = Utils::Utf8ToWide(bytes);
    for (wchar_t c : wide) {
        if (!IsScalarValue(c)) __builtin_trap();
    }
    // What was decoded encodes back to bytes that decode to the same text.
    const std::string again = Utils::WideToUtf8(wide);
    if (Utils::Utf8ToWide(again) != wide) __builtin_trap();
    if (Utils::AnsiToWide(bytes) != wide) __builtin_trap();

    const std::wstring kept = Utils::CharToWide(bytes);
    if (kept.size() > bytes.size()) __builtin_trap();

    // Any 32-bit values as wide text, and UTF-16 both ways.
    const std::wstring raw = Fuzz::RawWide(bytes);
    (void)Utils::WideToUtf8(raw);
    const std::u16string utf16 = Utils::WideToUtf16(raw);
    (void)Utils::Utf16ToWide(utf16);
    (void)Utils::Utf16Length(raw);
    std::u16string units(size / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    (void)Utils::Utf16ToWide(units);
    return 0;
}
