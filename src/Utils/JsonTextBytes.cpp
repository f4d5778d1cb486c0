/*
 * Converts wide text to bytes and back in a form that has room for lone surrogates, which strict
 * UTF-8 does not allow. FromWide joins surrogate pairs before encoding, and ToWide walks the bytes
 * with Decode, whose result tells how far to advance. Neither reports an error: what cannot be
 * converted is left out.
 */
#include "Utils/JsonTextBytes.h"

#include "Utils/StringUtils.h"

namespace Utils::JsonTextBytes {

namespace {

constexpr char32_t c_maxCodePoint = 0x10FFFF;

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// One sequence at bytes[i]: its code point and length, or 0 when none starts there. Unlike
// strict UTF-8, 0xED may be followed by 0xA0..0xBF (the surrogates).
std::size_t Decode(std::string_view bytes, std::size_t i, char32_t& cp) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
    const unsigned char b0 = at(0);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len = 0;
    // Bounds of the second byte, narrowed below for some lead bytes; later bytes only need the
    // continuation form 10xxxxxx.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // past U+10FFFF
    } else {
        return 0;
    }
    // The length test comes first, because at(1) must not read past the end of a cut-off sequence.
    if (i + len > bytes.size() || at(1) < lo || at(1) > hi) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((at(k) & 0xC0) != 0x80) return 0;
        // For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (at(k) & 0x3F);
    }
    return len;
}

}  // namespace

std::string FromWide(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<char32_t>(text[i]);
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(static_cast<char32_t>(text[i + 1]))) {
            const auto low = static_cast<char32_t>(text[++i]);
            // D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        } else if (c <= c_maxCodePoint) {
            AppendUtf8(out, c);
        }
    }
    return out;
}

std::wstring ToWide(std::string_view bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const std::size_t len = Decode(bytes, i, cp);
        if (len == 0) {
            // Only one byte is skipped, so in E2 41 the A after the broken lead byte is kept.
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(cp);
        i += len;
    }
    return out;
}

}  // namespace Utils::JsonTextBytes
