#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Utils {

// Wide strings are UTF-32 on Linux; the "ANSI" code page is UTF-8.
// Malformed input (stray bytes, lone surrogates, values past U+10FFFF) is skipped.
std::wstring AnsiToWide(std::string_view text);
std::string WideToAnsi(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
// Decodes the UTF-8 sequence at text[i] into its code point and length; false when no valid
// sequence starts there (no overlong forms, nothing past U+10FFFF; the three-byte forms of
// surrogates only with surrogatesAllowed).
bool DecodeUtf8At(std::string_view text, std::size_t i, char32_t& cp, std::size_t& len, bool surrogatesAllowed);
// Appends the UTF-8 bytes of one code point (no check: the caller passes a valid one).
void AppendUtf8(std::string& out, char32_t cp);

// UTF-8 extended to lone UTF-16 surrogates, each as its three-byte sequence: for wide text
// that came from UTF-16 peers and must keep them (JSON string values escape them as
// \uXXXX), which UTF-8 cannot hold. Valid UTF-8 reads the same both ways; a surrogate pair
// stored as two units is joined; values past U+10FFFF and stray bytes are skipped.
std::string WideToUtf8KeepingSurrogates(std::wstring_view text);
std::wstring Utf8KeepingSurrogatesToWide(std::string_view bytes);

// The same texts without the detour through wide text; valid UTF-8 comes back as it is.
// ToValidUtf8: WideToUtf8(Utf8ToWide(text)), malformed bytes dropped.
// Utf8KeepingSurrogatesToUtf8: WideToUtf8(Utf8KeepingSurrogatesToWide(bytes)), lone
// surrogates dropped (a high one followed by a low one joined).
// Utf16LengthOfUtf8: Utf16Length(Utf8ToWide(text)).
std::string ToValidUtf8(std::string_view text);
std::string Utf8KeepingSurrogatesToUtf8(std::string_view bytes);
std::size_t Utf16LengthOfUtf8(std::string_view text);

// Widens a narrow text for messages (type names, values): UTF-8 is decoded, a byte that
// is not part of a valid sequence becomes the character of the same unsigned value, so
// nothing is dropped and nothing is sign-extended. A null pointer gives the empty text.
std::wstring CharToWide(std::string_view text);
std::wstring CharToWide(const char* text);

// Explicit UTF-16, for formats and limits that count UTF-16 units.
std::u16string WideToUtf16(std::wstring_view text);
std::wstring Utf16ToWide(std::u16string_view text);
std::size_t Utf16Length(std::wstring_view text);

// Without leading and trailing blanks, tabs, CR and LF (other white space stays).
std::string Trim(std::string_view text);
std::wstring Trim(std::wstring_view text);

// ASCII upper case into out (same size, asserted); false when the input has non-ASCII bytes.
[[nodiscard]] bool StringUpCase(const std::string& in, std::string& out);
std::string StringUpCase(const std::string& in, bool* pAsciiOnly = nullptr);
// Locale-dependent wide case mapping.
std::wstring StringUpCase(const std::wstring& in);
std::wstring StringLowCase(const std::wstring& in);

// Case-insensitive prefix test in the default locale; an empty prefix always matches.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// Appends fill characters up to the width; longer texts come back whole.
std::string PadRight(const std::string& text, int width, char fill);

// Human-readable byte count through a "%1%%2%"-style format: the number, then the unit
// letter of "KMGTP" (sizes below the divisor print as a plain integer).
std::string FormatSize(std::int64_t size, std::int64_t divisor, int precision, const std::string& format);

}  // namespace Utils
