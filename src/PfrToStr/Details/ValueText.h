#pragma once

#include <string>
#include <type_traits>

#include "Utils/LexicalCastV2.h"

// The texts of single values: quoted strings, truth values, numbers and enumerators.

namespace PfrToStr::details {

// "'" + text + "'"; a narrow text is read as UTF-8. Quotes inside are not escaped.
std::wstring QuotedText(const std::string& text);
std::wstring QuotedText(const std::wstring& text);

inline std::wstring BoolText(bool value) { return value ? L"true" : L"false"; }

// With an empty format: the lexical-cast text ("%.17g", "nan", "-nan", "inf", "-inf");
// otherwise the formatting library's "{" + format + "}" of the value, whose format errors
// pass out.
std::wstring FloatText(double value, const std::wstring& format);
std::wstring FloatText(float value, const std::wstring& format);

// Decimal digits of an integer; the enumerator's name of an enumeration value, or the
// empty text when no enumerator has the value.
template <class T>
std::wstring LexicalText(const T& value) {
    static_assert(std::is_integral_v<T> || std::is_enum_v<T>);
    return LexicalCast<std::wstring>(value);
}

// Narrow text of a ToString member, widened: UTF-8 is decoded and a stray byte becomes the
// character of its unsigned value (never sign-extended), so ASCII stays as it is.
std::wstring WidenMemberText(const std::string& text);
inline std::wstring WidenMemberText(const std::wstring& text) { return text; }

}  // namespace PfrToStr::details
