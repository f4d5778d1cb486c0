#pragma once

// Text <-> value conversions of the whole program, with one error type (BadLexicalCast)
// and one failure text naming the source type, the target type, the value and the reason.
// Numbers follow boost.lexical_cast; booleans follow Utils::BoolFromStr; enumerations
// convert to and from their enumerator names (Utils/EnumNames.h).

#include <atomic>
#include <optional>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include <boost/lexical_cast.hpp>
#include <boost/optional.hpp>

#include "ESS/Raise.h"
#include "Utils/BadLexicalCast.h"
#include "Utils/BoolFromStr.h"
#include "Utils/EnumNames.h"
#include "Utils/StringUtils.h"

namespace LcDetails {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsOptional<boost::optional<T>> : std::true_type {};

template <class T>
struct IsAtomic : std::false_type {};
template <class T>
struct IsAtomic<std::atomic<T>> : std::true_type {};

template <class S>
using Bare = std::remove_cv_t<std::remove_reference_t<S>>;

// Text kinds: narrow or wide strings, arrays and pointers of characters.
template <class S, class Ch>
constexpr bool IsTextOf = std::is_same_v<Bare<S>, std::basic_string<Ch>> ||
                          std::is_same_v<Bare<S>, std::basic_string_view<Ch>> ||
                          std::is_same_v<std::remove_cv_t<std::remove_extent_t<Bare<S>>>, Ch> ||
                          (std::is_pointer_v<Bare<S>> && std::is_same_v<std::remove_cv_t<std::remove_pointer_t<Bare<S>>>, Ch>);

template <class S>
constexpr bool IsNarrowText = IsTextOf<S, char>;
template <class S>
constexpr bool IsWideText = IsTextOf<S, wchar_t>;
template <class S>
constexpr bool IsText = IsNarrowText<S> || IsWideText<S>;

template <class S>
std::basic_string_view<char> AsView(const S& s)
    requires IsNarrowText<S>
{
    if constexpr (std::is_pointer_v<Bare<S>>) {
        return s == nullptr ? std::string_view() : std::string_view(s);
    } else {
        return std::string_view(s);
    }
}

template <class S>
std::basic_string_view<wchar_t> AsView(const S& s)
    requires IsWideText<S>
{
    if constexpr (std::is_pointer_v<Bare<S>>) {
        return s == nullptr ? std::wstring_view() : std::wstring_view(s);
    } else {
        return std::wstring_view(s);
    }
}

// The source's text for the failure message.
std::wstring NarrowToWideText(std::string_view text);

template <class S>
std::wstring ToWideText(const S& src) {
    if constexpr (IsNarrowText<S>) {
        return NarrowToWideText(AsView(src));
    } else if constexpr (IsWideText<S>) {
        return std::wstring(AsView(src));
    } else if constexpr (std::is_same_v<Bare<S>, bool>) {
        return src ? L"1" : L"0";
    } else if constexpr (std::is_enum_v<Bare<S>>) {
        return std::to_wstring(static_cast<long long>(src));
    } else if constexpr (std::is_integral_v<Bare<S>>) {
        if constexpr (std::is_signed_v<Bare<S>>) {
            return std::to_wstring(static_cast<long long>(src));
        } else {
            return std::to_wstring(static_cast<unsigned long long>(src));
        }
    } else {
        return boost::lexical_cast<std::wstring>(src);
    }
}

// A type's name as the failure text shows it.
std::string TypeName(const std::type_info& type);

// "Can't cast '<from>' -> '<to>', value '<value>': <reason>"
std::wstring FormatCastErrorText(const std::string& fromType, const std::string& toType, const std::wstring& value,
                                 const std::string& reason);

template <class T, class S>
std::wstring MakeCastErrorText(const S& src, const std::string& reason) {
    return FormatCastErrorText(TypeName(typeid(S)), TypeName(typeid(T)), ToWideText(src), reason);
}

template <class T, class S>
[[noreturn]] void RaiseCastError(const ESS::CppLocation& location, const S& src, const std::string& reason) {
    ESS::Throw<BadLexicalCast>(location, MakeCastErrorText<T>(src, reason));
}

// boost.lexical_cast's own reason text.
std::string BoostReason();

// 16-bit integers are read here, not by boost.lexical_cast, whose digit loop multiplies
// values promoted to int and so overflows on some texts that are no number. The rules are
// its rules: an optional '+' or '-', then decimal digits only; for an unsigned target a
// '-' negates modulo 2^16. Empty when the text breaks them or the value does not fit.
template <class T>
constexpr bool IsInt16 = std::is_same_v<T, short> || std::is_same_v<T, unsigned short>;
std::optional<int> Int16Value(std::string_view text, bool isSigned);
std::optional<int> Int16Value(std::wstring_view text, bool isSigned);

[[noreturn]] void RaiseOptionalIsNull(const ESS::CppLocation& location);

// The held value of an optional source (an empty one fails "optional is null");
// any other source is passed through.
template <class S>
const S& OptUnwrap(const S& src) {
    return src;
}

template <class S>
const S& OptUnwrap(const std::optional<S>& src) {
    if (!src) RaiseOptionalIsNull(ESS_LOCATION);
    return *src;
}

template <class S>
const S& OptUnwrap(const boost::optional<S>& src) {
    if (!src) RaiseOptionalIsNull(ESS_LOCATION);
    return *src;
}

// The default of a cast to T: an optional T; for an optional target, the target itself.
template <class T>
struct DefaultOf {
    using type = std::optional<T>;
};
template <class T>
struct DefaultOf<std::optional<T>> {
    using type = std::optional<T>;
};
template <class T>
struct DefaultOf<boost::optional<T>> {
    using type = boost::optional<T>;
};

}  // namespace LcDetails

namespace LexCastHelpers {

// The enumerator named exactly by the text; a wide text is compared as UTF-8, so that a
// character matches only itself and never the character of its low byte.
template <class E, class S>
E StrToEnum(const S& src) {
    static_assert(std::is_enum_v<E>);
    std::string narrow;
    if constexpr (LcDetails::IsWideText<S>) {
        narrow = Utils::WideToUtf8(LcDetails::AsView(src));
    } else {
        narrow = LcDetails::AsView(src);
    }
    if (const auto value = Utils::EnumCast<E>(std::string_view(narrow))) return *value;
    LcDetails::RaiseCastError<E>(ESS_LOCATION, src, "bad string for enum");
}

}  // namespace LexCastHelpers

// The conversion itself; raises BadLexicalCast.
template <class T, class S>
T LexicalCastImpl(const S& src) {
    using namespace LcDetails;
    using Src = Bare<S>;
    if constexpr (IsAtomic<Src>::value) {
        return LexicalCastImpl<T>(src.load());
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::wstring>) {
        using Ch = typename T::value_type;
        if constexpr (IsText<Src>) {
            static_assert(IsTextOf<Src, Ch>, "text conversions keep their width");
            return T(AsView(src));
        } else if constexpr (std::is_enum_v<Src>) {
            const std::string_view name = Utils::EnumName(src);
            return T(name.begin(), name.end());
        } else if constexpr (std::is_same_v<Src, bool>) {
            return T(1, src ? Ch('1') : Ch('0'));
        } else if constexpr (std::is_same_v<Src, signed char> || std::is_same_v<Src, unsigned char>) {
            return LexicalCastImpl<T>(static_cast<int>(src));
        } else {
            try {
                return boost::lexical_cast<T>(src);
            } catch (const boost::bad_lexical_cast& e) {
                RaiseCastError<T>(ESS_LOCATION, src, e.what());
            }
        }
    } else if constexpr (std::is_same_v<T, bool> && IsText<Src>) {
        if (const std::optional<bool> value = Utils::BoolFromStr(std::basic_string(AsView(src)))) return *value;
        RaiseCastError<T>(ESS_LOCATION, src, BoostReason());
    } else if constexpr (std::is_enum_v<T> && IsText<Src>) {
        return LexCastHelpers::StrToEnum<T>(src);
    } else if constexpr (IsInt16<T> && IsText<Src>) {
        if (const std::optional<int> value = Int16Value(AsView(src), std::is_signed_v<T>))
            return static_cast<T>(*value);
        RaiseCastError<T>(ESS_LOCATION, src, BoostReason());
    } else if constexpr (IsText<Src>) {
        try {
            return boost::lexical_cast<T>(std::basic_string(AsView(src)));
        } catch (const boost::bad_lexical_cast& e) {
            RaiseCastError<T>(ESS_LOCATION, src, e.what());
        }
    } else {
        try {
            return boost::lexical_cast<T>(src);
        } catch (const boost::bad_lexical_cast& e) {
            RaiseCastError<T>(ESS_LOCATION, src, e.what());
        }
    }
}

// The converted value. On BadLexicalCast: the default when one is given, else the error
// goes on. With an optional target (std:: or boost::) a failure never raises: it gives the
// default, which is the empty optional when none is given.
template <class T, class S>
T LexicalCast(const S& src, const typename LcDetails::DefaultOf<T>::type& def = {}) {
    if constexpr (LcDetails::IsOptional<T>::value) {
        using U = typename T::value_type;
        try {
            return T(LexicalCastImpl<U>(LcDetails::OptUnwrap(src)));
        } catch (const BadLexicalCast&) {
            return def;
        }
    } else {
        if (!def) return LexicalCastImpl<T>(LcDetails::OptUnwrap(src));
        try {
            return LexicalCastImpl<T>(LcDetails::OptUnwrap(src));
        } catch (const BadLexicalCast&) {
            return *def;
        }
    }
}

// The converted value, or the empty optional when the conversion fails.
template <class T, class S>
std::optional<T> LexicalCastOpt(const S& src) {
    return LexicalCast<std::optional<T>>(src);
}

// An enumeration value's integer as decimal text.
template <class E>
std::string EnumValueAsStr(E value) {
    static_assert(std::is_enum_v<E>);
    return LexicalCastImpl<std::string>(static_cast<std::underlying_type_t<E>>(value));
}

template <class E>
std::wstring EnumValueAsWStr(E value) {
    static_assert(std::is_enum_v<E>);
    return LexicalCastImpl<std::wstring>(static_cast<std::underlying_type_t<E>>(value));
}
