#pragma once

// Names of enumerators at compile time, read from the compiler's spelling of a template
// signature (__PRETTY_FUNCTION__). Only values in a bounded range are seen: by default
// [-128, 128] clipped to the underlying type, or the whole type when it is one byte wide;
// specialise Utils::EnumRange to widen it. Smart enumerations (ObMeta/ObMetaEnum.h) take
// their table from the enumerator list itself and have no such bound.

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace Utils {

template <class E>
struct EnumRange {
    static constexpr int c_min = -128;
    static constexpr int c_max = 128;
    // Only the primary template has it: a one-byte enumeration is then probed whole.
    static constexpr bool c_default = true;
};

namespace EnumNamesDetails {

template <auto V>
constexpr std::string_view Signature() {
    return __PRETTY_FUNCTION__;
}

constexpr bool IsIdentChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The enumerator's identifier inside a signature "... [with auto V = NS::Name; ...]",
// or an empty view when the value has no enumerator ("(Type)7").
constexpr std::string_view NameFromSignature(std::string_view sig) {
    constexpr std::string_view marker = "V = ";
    const std::size_t start = sig.find(marker);
    if (start == std::string_view::npos) return {};
    std::string_view rest = sig.substr(start + marker.size());
    const std::size_t end = rest.find_first_of(";]");
    if (end == std::string_view::npos) return {};
    rest = rest.substr(0, end);
    const std::size_t colon = rest.rfind("::");
    if (colon != std::string_view::npos) rest = rest.substr(colon + 2);
    if (rest.empty() || (rest.front() >= '0' && rest.front() <= '9')) return {};
    for (char c : rest) {
        if (!IsIdentChar(c)) return {};
    }
    return rest;
}

template <class E, auto V>
constexpr std::string_view NameOf() {
    return NameFromSignature(Signature<static_cast<E>(V)>());
}

template <class E>
constexpr bool WholeByteRange() {
    return sizeof(std::underlying_type_t<E>) == 1 && requires { EnumRange<E>::c_default; };
}

template <class E>
constexpr long long RangeMin() {
    if constexpr (WholeByteRange<E>()) return std::numeric_limits<std::underlying_type_t<E>>::min();
    using U = std::underlying_type_t<E>;
    return std::max<long long>(EnumRange<E>::c_min, static_cast<long long>(std::numeric_limits<U>::min()));
}

template <class E>
constexpr long long RangeMax() {
    using U = std::underlying_type_t<E>;
    constexpr unsigned long long umax = static_cast<unsigned long long>(std::numeric_limits<U>::max());
    if constexpr (WholeByteRange<E>()) return static_cast<long long>(umax);
    constexpr long long cap = EnumRange<E>::c_max;
    return umax < static_cast<unsigned long long>(cap) ? static_cast<long long>(umax) : cap;
}

template <class E>
constexpr std::size_t RangeSize() {
    static_assert(EnumRange<E>::c_min <= EnumRange<E>::c_max, "empty enumeration range");
    return static_cast<std::size_t>(RangeMax<E>() - RangeMin<E>() + 1);
}

template <class E, std::size_t... I>
constexpr auto AllNames(std::index_sequence<I...>) {
    using U = std::underlying_type_t<E>;
    return std::array<std::string_view, sizeof...(I)>{
        NameOf<E, static_cast<U>(RangeMin<E>() + static_cast<long long>(I))>()...};
}

template <class E>
inline constexpr auto c_rangeNames = AllNames<E>(std::make_index_sequence<RangeSize<E>()>{});

template <class E>
constexpr std::size_t CountValues() {
    std::size_t n = 0;
    for (std::string_view name : c_rangeNames<E>) {
        if (!name.empty()) ++n;
    }
    return n;
}

template <class E>
struct Table {
    static constexpr std::size_t c_count = CountValues<E>();

    static constexpr std::array<E, c_count> Values() {
        std::array<E, c_count> out{};
        std::size_t n = 0;
        for (std::size_t i = 0; i < c_rangeNames<E>.size(); ++i) {
            if (!c_rangeNames<E>[i].empty()) {
                using U = std::underlying_type_t<E>;
                out[n++] = static_cast<E>(static_cast<U>(RangeMin<E>() + static_cast<long long>(i)));
            }
        }
        return out;
    }

    static constexpr std::array<std::string_view, c_count> Names() {
        std::array<std::string_view, c_count> out{};
        std::size_t n = 0;
        for (std::string_view name : c_rangeNames<E>) {
            if (!name.empty()) out[n++] = name;
        }
        return out;
    }

    static constexpr auto c_values = Values();
    static constexpr auto c_names = Names();
};

}  // namespace EnumNamesDetails

// The enumerators of E in ascending order of their values.
template <class E>
constexpr const auto& EnumValues() {
    static_assert(std::is_enum_v<E>, "EnumValues needs an enumeration");
    return EnumNamesDetails::Table<E>::c_values;
}

template <class E>
constexpr std::size_t EnumCount() {
    return EnumNamesDetails::Table<E>::c_count;
}

// The identifier of the enumerator with this value; empty when no enumerator has it.
template <class E>
constexpr std::string_view EnumName(E value) {
    static_assert(std::is_enum_v<E>, "EnumName needs an enumeration");
    using T = EnumNamesDetails::Table<E>;
    for (std::size_t i = 0; i < T::c_count; ++i) {
        if (T::c_values[i] == value) return T::c_names[i];
    }
    return {};
}

// The enumerator named exactly (case-sensitive) by the text.
template <class E>
constexpr std::optional<E> EnumCast(std::string_view name) {
    static_assert(std::is_enum_v<E>, "EnumCast needs an enumeration");
    using T = EnumNamesDetails::Table<E>;
    for (std::size_t i = 0; i < T::c_count; ++i) {
        if (T::c_names[i] == name) return T::c_values[i];
    }
    return std::nullopt;
}

// The enumerator whose value is the integer.
template <class E, class I>
    requires std::is_integral_v<I>
constexpr std::optional<E> EnumCast(I value) {
    static_assert(std::is_enum_v<E>, "EnumCast needs an enumeration");
    using T = EnumNamesDetails::Table<E>;
    for (std::size_t i = 0; i < T::c_count; ++i) {
        if (std::cmp_equal(static_cast<std::underlying_type_t<E>>(T::c_values[i]), value)) return T::c_values[i];
    }
    return std::nullopt;
}

}  // namespace Utils
