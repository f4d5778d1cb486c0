#include "Utils/StringUtils.h"

#include <cstdint>
#include <cstring>
#include <cwctype>
#include <locale>

#include <boost/format.hpp>

#include "ESS/Assert.h"
#include "Utils/Utf8Check.h"

namespace Utils {

namespace {

constexpr char32_t c_maxCodePoint = 0x10FFFF;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes one UTF-8 sequence at text[i]; on success stores the code point and its length.
// With surrogatesAllowed, 0xED may also lead the three-byte forms of U+D800..U+DFFF.
bool DecodeUtf8(std::string_view text, std::size_t i, char32_t& cp, std::size_t& len, bool surrogatesAllowed) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) {
        cp = b0;
        len = 1;
        return true;
    }
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED && !surrogatesAllowed) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // past U+10FFFF
    } else {
        return false;
    }
    if (i + len > text.size()) return false;
    const unsigned char b1 = byte(1);
    if (b1 < lo || b1 > hi) return false;
    cp = (cp << 6) | (b1 & 0x3F);
    for (std::size_t k = 2; k < len; ++k) {
        if (!IsContinuation(byte(k))) return false;
        cp = (cp << 6) | (byte(k) & 0x3F);
    }
    return true;
}


// Walks the code points of a wide text: a surrogate pair stored as two units is joined,
// out-of-range values are skipped, lone surrogates too unless keepLoneSurrogates.
template <class Fn>
void ForEachCodePoint(std::wstring_view text, Fn fn, bool keepLoneSurrogates = false) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<char32_t>(text[i]);
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(static_cast<char32_t>(text[i + 1]))) {
            const auto low = static_cast<char32_t>(text[++i]);
            fn(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        } else if ((keepLoneSurrogates || !IsSurrogate(c)) && c <= c_maxCodePoint) {
            fn(c);
        }
    }
}

template <class Str>
Str TrimImpl(const Str& text) {
    const auto isBlank = [](auto c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
    std::size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Texts are mostly ASCII: they go through in blocks of this many units, each tested with
// one comparison and copied by a loop of fixed length that the compiler turns into vector
// instructions.
constexpr std::size_t c_asciiBlock = 16;
static_assert(sizeof(wchar_t) == sizeof(std::uint32_t));

bool AsciiBlock(const char* p) {
    std::uint64_t a = 0, b = 0;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    return ((a | b) & 0x8080808080808080ull) == 0;
}

bool AsciiBlock(const wchar_t* p) {
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < c_asciiBlock; ++k) bits |= static_cast<std::uint32_t>(p[k]);
    return bits < 0x80;
}

// UTF-8 to wide text; a byte that starts no valid sequence is dropped (resynchronising on
// the next one) or, with keepStrayBytes, kept as its own value, never sign-extended.
std::wstring DecodeToWide(std::string_view text, bool keepStrayBytes, bool surrogatesAllowed = false) {
    // Every character takes at least one byte: the text's length bounds the result's.
    std::wstring out(text.size(), L'\0');
    wchar_t* const dst = out.data();
    const char* const src = text.data();
    std::size_t i = 0, o = 0;
    while (i < text.size()) {
        while (i + c_asciiBlock <= text.size() && AsciiBlock(src + i)) {
            // Through a local copy: a store through dst could change src for all the compiler
            // knows, which would keep the copy one unit at a time.
            unsigned char block[c_asciiBlock];
            std::memcpy(block, src + i, c_asciiBlock);
            for (std::size_t k = 0; k < c_asciiBlock; ++k) dst[o + k] = block[k];
            i += c_asciiBlock;
            o += c_asciiBlock;
        }
        if (i == text.size()) break;
        char32_t cp = 0;
        std::size_t len = 0;
        if (DecodeUtf8(text, i, cp, len, surrogatesAllowed)) {
            dst[o++] = static_cast<wchar_t>(cp);
            i += len;
            continue;
        }
        if (keepStrayBytes) dst[o++] = static_cast<wchar_t>(static_cast<unsigned char>(src[i]));
        ++i;
    }
    out.resize(o);
    return out;
}

// The UTF-8 bytes of one code point at p (room for four); the end of what was written.
char* PutUtf8(char* p, char32_t cp) {
    if (cp < 0x80) {
        *p++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *p++ = static_cast<char>(0xC0 | (cp >> 6));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *p++ = static_cast<char>(0xE0 | (cp >> 12));
        *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *p++ = static_cast<char>(0xF0 | (cp >> 18));
        *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return p;
}

std::string EncodeToUtf8(std::wstring_view text, bool keepLoneSurrogates) {
    // One byte per unit while the text is ASCII; grown before a run that needs more.
    std::string out(text.size(), '\0');
    const wchar_t* const src = text.data();
    std::size_t i = 0, o = 0;
    while (i < text.size()) {
        while (i + c_asciiBlock <= text.size() && AsciiBlock(src + i)) {
            // Through local copies, as in DecodeToWide.
            std::uint32_t units[c_asciiBlock];
            std::memcpy(units, src + i, sizeof(units));
            char block[c_asciiBlock];
            for (std::size_t k = 0; k < c_asciiBlock; ++k) block[k] = static_cast<char>(units[k]);
            std::memcpy(out.data() + o, block, c_asciiBlock);
            i += c_asciiBlock;
            o += c_asciiBlock;
        }
        if (i == text.size()) break;
        // Up to the next ASCII unit: a surrogate pair is never split.
        std::size_t end = i + 1;
        while (end < text.size() && static_cast<std::uint32_t>(src[end]) >= 0x80) ++end;
        // Four bytes at most for each unit of the run, one for each unit after it.
        const std::size_t room = o + 4 * (end - i) + (text.size() - end);
        if (room > out.size()) out.resize(room);
        char* p = out.data() + o;
        ForEachCodePoint(
            text.substr(i, end - i), [&p](char32_t cp) { p = PutUtf8(p, cp); }, keepLoneSurrogates);
        o = static_cast<std::size_t>(p - out.data());
        i = end;
    }
    out.resize(o);
    return out;
}

}  // namespace

bool DecodeUtf8At(std::string_view text, std::size_t i, char32_t& cp, std::size_t& len, bool surrogatesAllowed) {
    return DecodeUtf8(text, i, cp, len, surrogatesAllowed);
}

void AppendUtf8(std::string& out, char32_t cp) {
    char bytes[4];
    out.append(bytes, PutUtf8(bytes, cp));
}

std::wstring Utf8ToWide(std::string_view text) { return DecodeToWide(text, false); }

bool IsValidUtf8(std::string_view text) {
    const char* const src = text.data();
    std::size_t i = 0;
    while (i < text.size()) {
        while (i + c_asciiBlock <= text.size() && AsciiBlock(src + i)) i += c_asciiBlock;
        if (i == text.size()) break;
        char32_t cp = 0;
        std::size_t len = 0;
        if (!DecodeUtf8(text, i, cp, len, false)) return false;
        i += len;
    }
    return true;
}

std::wstring CharToWide(std::string_view text) { return DecodeToWide(text, true); }

std::wstring CharToWide(const char* text) { return text == nullptr ? std::wstring() : CharToWide(std::string_view(text)); }


std::string WideToUtf8(std::wstring_view text) { return EncodeToUtf8(text, false); }

std::string WideToUtf8KeepingSurrogates(std::wstring_view text) { return EncodeToUtf8(text, true); }

std::wstring Utf8KeepingSurrogatesToWide(std::string_view bytes) { return DecodeToWide(bytes, false, true); }

std::string ToValidUtf8(std::string_view text) {
    if (IsValidUtf8(text)) return std::string(text);
    return WideToUtf8(Utf8ToWide(text));
}

std::string Utf8KeepingSurrogatesToUtf8(std::string_view bytes) {
    if (IsValidUtf8(bytes)) return std::string(bytes);
    return WideToUtf8(Utf8KeepingSurrogatesToWide(bytes));
}

std::size_t Utf16LengthOfUtf8(std::string_view text) {
    if (!IsValidUtf8(text)) return Utf16Length(Utf8ToWide(text));
    // Every character has one lead byte; one of four bytes lies beyond the basic plane.
    std::size_t units = 0;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (!IsContinuation(b)) units += b >= 0xF0 ? 2 : 1;
    }
    return units;
}

std::wstring AnsiToWide(std::string_view text) { return Utf8ToWide(text); }
std::string WideToAnsi(std::wstring_view text) { return WideToUtf8(text); }

std::u16string WideToUtf16(std::wstring_view text) {
    std::u16string out;
    out.reserve(text.size());
    ForEachCodePoint(text, [&out](char32_t cp) {
        if (cp < 0x10000) {
            out += static_cast<char16_t>(cp);
        } else {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        }
    });
    return out;
}

std::wstring Utf16ToWide(std::u16string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            out += static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00));
        } else if (!IsSurrogate(c)) {
            out += static_cast<wchar_t>(c);
        }
    }
    return out;
}

std::size_t Utf16Length(std::wstring_view text) {
    std::size_t units = 0;
    ForEachCodePoint(text, [&units](char32_t cp) { units += cp < 0x10000 ? 1 : 2; });
    return units;
}

std::string Trim(std::string_view text) { return std::string(TrimImpl(text)); }
std::wstring Trim(std::wstring_view text) { return std::wstring(TrimImpl(text)); }

bool StringUpCase(const std::string& in, std::string& out) {
    ESS_ASSERT(in.size() == out.size());
    bool asciiOnly = true;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const auto c = static_cast<unsigned char>(in[i]);
        if (c >= 0x80) asciiOnly = false;
        out[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : in[i];
    }
    return asciiOnly;
}

std::string StringUpCase(const std::string& in, bool* pAsciiOnly) {
    std::string out(in.size(), '\0');
    const bool asciiOnly = StringUpCase(in, out);
    if (pAsciiOnly != nullptr) *pAsciiOnly = asciiOnly;
    return out;
}

std::wstring StringUpCase(const std::wstring& in) {
    std::wstring out(in);
    for (wchar_t& c : out) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return out;
}

std::wstring StringLowCase(const std::wstring& in) {
    std::wstring out(in);
    for (wchar_t& c : out) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    const std::locale locale;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::toupper(text[i], locale) != std::toupper(prefix[i], locale)) return false;
    }
    return true;
}

std::string PadRight(const std::string& text, int width, char fill) {
    if (width < 0 || text.size() >= static_cast<std::size_t>(width)) return text;
    return text + std::string(static_cast<std::size_t>(width) - text.size(), fill);
}

namespace {

// boost::format asks the locale's ctype facet to narrow every character it parses, and
// libstdc++ caches each answer in the facet on first use, without a lock: two threads that
// format for the first time at once write the same entries. Filled whole, once, before the
// first parse, the cache is only read.
void FillNarrowCache() {
    static const bool filled = [] {
        char all[256];
        for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
        char narrowed[256];
        std::use_facet<std::ctype<char>>(std::locale()).narrow(all, all + 256, '\0', narrowed);
        return true;
    }();
    static_cast<void>(filled);
}

}  // namespace

std::string FormatSize(std::int64_t size, std::int64_t divisor, int precision, const std::string& format) {
    FillNarrowCache();
    boost::format out(format);
    // A format that names fewer or more arguments than it gets still prints.
    out.exceptions(boost::io::all_error_bits ^ (boost::io::too_many_args_bit | boost::io::too_few_args_bit));
    if (size < divisor) return (out % size).str();

    ESS_ASSERT(divisor > 1);
    std::int64_t scale = divisor;
    int unit = 0;
    while (size / scale >= divisor && unit < 4) {
        scale *= divisor;
        ++unit;
    }
    const std::string numberFormat = (boost::format("%%1$.%1%f") % precision).str();
    const std::string number = (boost::format(numberFormat) % (static_cast<double>(size) / static_cast<double>(scale))).str();
    return (out % number % "KMGTP"[unit]).str();
}

}  // namespace Utils
