#pragma once

// Compile-time tests that sort a type into the printer's kinds of values.

#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <boost/variant/variant_fwd.hpp>

namespace PfrToStr::details {

template <class T>
struct IsBoostVariant : std::false_type {};
template <class... Ts>
struct IsBoostVariant<boost::variant<Ts...>> : std::true_type {};

template <class T>
struct IsStdVariant : std::false_type {};
template <class... Ts>
struct IsStdVariant<std::variant<Ts...>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
constexpr bool IsText = std::is_same_v<T, std::string> || std::is_same_v<T, std::wstring>;

// Characters have no text of their own here: a char field is more often a byte than a
// letter, so the printer refuses it rather than guess.
template <class T>
constexpr bool IsCharacter = std::is_same_v<T, char> || std::is_same_v<T, wchar_t> || std::is_same_v<T, char8_t> ||
                             std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>;

template <class T>
constexpr bool IsNumberOrEnum =
    (std::is_integral_v<T> && !std::is_same_v<T, bool> && !IsCharacter<T>) || std::is_enum_v<T>;

template <class T>
constexpr bool IsFloat = std::is_same_v<T, float> || std::is_same_v<T, double>;

// Plain structures, visited field by field.
template <class T>
constexpr bool IsStruct = std::conjunction_v<std::is_class<T>, std::is_aggregate<T>>;

template <class>
constexpr bool c_alwaysFalse = false;

}  // namespace PfrToStr::details
