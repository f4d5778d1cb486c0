#pragma once

// The one table between the field kinds and the value types the walk hands over for them:
// KindValueType<kind> reads it one way, KindOf<T> and FieldTypeOf<T>() the other.

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "ObMeta/FieldType.h"
#include "ObMeta/ObMetaEnum.h"
#include "Utils/ByteArray.h"

namespace ObMeta {

namespace details {

template <int Kind>
struct KindValue;
template <> struct KindValue<FieldType::tBool> { using Type = bool; };
template <> struct KindValue<FieldType::tUInt8> { using Type = std::uint8_t; };
template <> struct KindValue<FieldType::tInt16> { using Type = std::int16_t; };
template <> struct KindValue<FieldType::tInt32> { using Type = std::int32_t; };
template <> struct KindValue<FieldType::tInt64> { using Type = std::int64_t; };
template <> struct KindValue<FieldType::tUInt16> { using Type = std::uint16_t; };
template <> struct KindValue<FieldType::tUInt32> { using Type = std::uint32_t; };
template <> struct KindValue<FieldType::tUInt64> { using Type = std::uint64_t; };
template <> struct KindValue<FieldType::tFloat> { using Type = float; };
template <> struct KindValue<FieldType::tDouble> { using Type = double; };
template <> struct KindValue<FieldType::tString> { using Type = std::string; };
template <> struct KindValue<FieldType::tWString> { using Type = std::wstring; };
template <> struct KindValue<FieldType::tByteArray> { using Type = Utils::ByteArray; };
template <> struct KindValue<FieldType::tEnum> { using Type = EnumValue; };
template <> struct KindValue<FieldType::tSmartEnum> { using Type = SmartEnum; };
template <> struct KindValue<FieldType::tVector> { using Type = IArray; };

inline constexpr int c_valueKinds = FieldType::tVector + 1;

template <class T, int... Kinds>
constexpr int FindKind(std::integer_sequence<int, Kinds...>) {
    int kind = -1;
    static_cast<void>(((std::is_same_v<T, typename KindValue<Kinds>::Type> && (kind = Kinds, true)) || ...));
    return kind;
}

}  // namespace details

// The value type that the walk hands over for a kind (0 to 15).
template <int Kind>
using KindValueType = typename details::KindValue<Kind>::Type;

// The kind whose value type is exactly T, or -1.
template <class T>
inline constexpr int KindOf = details::FindKind<T>(std::make_integer_sequence<int, details::c_valueKinds>());

// Each kind's type leads back to that kind: no type stands for two kinds.
static_assert([]<int... Kinds>(std::integer_sequence<int, Kinds...>) {
    return ((KindOf<KindValueType<Kinds>> == Kinds) && ...);
}(std::make_integer_sequence<int, details::c_valueKinds>()));

// The kind of a value type, at compile time.
template <class T>
constexpr FieldType::Type FieldTypeOf() {
    static_assert(KindOf<T> >= 0, "not a value type of the reflection");
    return static_cast<FieldType::Type>(KindOf<T>);
}

}  // namespace ObMeta
