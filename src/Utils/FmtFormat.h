#pragma once

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>

#include "Utils/StringUtils.h"

// fmt formatting as log messages and console texts use it: a memory buffer with room for
// 500 characters before it allocates, narrow text arguments of a wide format decoded
// from UTF-8 (fmt refuses to mix character types), enumerations printed as their numbers.
// Format errors are fmt::format_error exceptions (derived from std::exception).

namespace Utils {

template <class Char>
using FmtBuffer = fmt::basic_memory_buffer<Char, 500>;

namespace FmtDetails {

template <class T>
inline constexpr bool IsNarrowText =
    std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> || std::is_same_v<T, const char*> ||
    std::is_same_v<T, char*>;

inline std::wstring WidenArg(const char* p) {
    if (p == nullptr) throw fmt::format_error("string pointer is null");
    return Utils::Utf8ToWide(p);
}
inline std::wstring WidenArg(std::string_view text) { return Utils::Utf8ToWide(text); }

// The argument as fmt should see it in a Char format: by reference unless it must change.
template <class Char, class T>
decltype(auto) Adapt(const T& value) {
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<Char, wchar_t> && IsNarrowText<D>) {
        return WidenArg(value);
    } else if constexpr (std::is_enum_v<D> && !fmt::has_formatter<D, fmt::buffer_context<Char>>::value) {
        return static_cast<std::underlying_type_t<D>>(value);
    } else {
        return (value);
    }
}

template <class Char, class... Args>
void VFormatTo(FmtBuffer<Char>& buffer, const Char* format, const Args&... args) {
    // fmt's own buffer iterator: fmt then writes into the buffer directly.
    using Out = typename fmt::buffer_context<Char>::iterator;
    fmt::vformat_to(Out(static_cast<fmt::detail::buffer<Char>&>(buffer)), fmt::basic_string_view<Char>(format),
                    fmt::make_format_args<fmt::buffer_context<Char>>(args...));
}

}  // namespace FmtDetails

// Appends the formatted text to the buffer; throws on a bad format or argument.
template <class Char, class... Args>
void FmtFormatTo(FmtBuffer<Char>& buffer, const Char* format, const Args&... args) {
    FmtDetails::VFormatTo<Char>(buffer, format, FmtDetails::Adapt<Char>(args)...);
}

template <class Char, class... Args>
std::basic_string<Char> FmtFormat(const Char* format, const Args&... args) {
    FmtBuffer<Char> buffer;
    FmtFormatTo(buffer, format, args...);
    return std::basic_string<Char>(buffer.data(), buffer.size());
}

}  // namespace Utils
