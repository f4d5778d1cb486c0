#pragma once

// Turns a field kind known only at run time into a call with a typed pointer:
// TypedCall<Context, Call> holds, for each kind 0 to 14, the function
// Context<value type of the kind>::Do(value type*, Call&).

#include <array>
#include <cstdint>
#include <string>
#include <type_traits>

#include "ESS/Assert.h"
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

}  // namespace details

// The value type that the walk hands over for a kind (0 to 15).
template <int Kind>
using KindValueType = typename details::KindValue<Kind>::Type;

// The kind of a value type, at compile time.
template <class T>
constexpr FieldType::Type FieldTypeOf() {
    if constexpr (std::is_same_v<T, bool>) return FieldType::tBool;
    else if constexpr (std::is_same_v<T, std::uint8_t>) return FieldType::tUInt8;
    else if constexpr (std::is_same_v<T, std::int16_t>) return FieldType::tInt16;
    else if constexpr (std::is_same_v<T, std::int32_t>) return FieldType::tInt32;
    else if constexpr (std::is_same_v<T, std::int64_t>) return FieldType::tInt64;
    else if constexpr (std::is_same_v<T, std::uint16_t>) return FieldType::tUInt16;
    else if constexpr (std::is_same_v<T, std::uint32_t>) return FieldType::tUInt32;
    else if constexpr (std::is_same_v<T, std::uint64_t>) return FieldType::tUInt64;
    else if constexpr (std::is_same_v<T, float>) return FieldType::tFloat;
    else if constexpr (std::is_same_v<T, double>) return FieldType::tDouble;
    else if constexpr (std::is_same_v<T, std::string>) return FieldType::tString;
    else if constexpr (std::is_same_v<T, std::wstring>) return FieldType::tWString;
    else if constexpr (std::is_same_v<T, Utils::ByteArray>) return FieldType::tByteArray;
    else if constexpr (std::is_same_v<T, EnumValue>) return FieldType::tEnum;
    else if constexpr (std::is_same_v<T, SmartEnum>) return FieldType::tSmartEnum;
    else if constexpr (std::is_same_v<T, IArray>) return FieldType::tVector;
    else static_assert(sizeof(T) == 0, "not a value type of the reflection");
}

// Context is a class template over the value type whose static Do(T*, Call&) acts on
// the value. The table is built once per instantiation and then only read.
template <template <class> class Context, class Call>
class TypedCall {
public:
    using Fn = void (*)(void*, Call&);
    static constexpr int c_kinds = FieldType::tSmartEnum + 1;

    constexpr TypedCall() { Fill(std::make_integer_sequence<int, c_kinds>()); }

    void Dispatch(FieldType::Type kind, void* p, Call& call) const {
        const auto index = static_cast<std::uint32_t>(kind);
        if (index >= m_table.size() || m_table[index] == nullptr) [[unlikely]] {
            ESS_HALT("Can't dispatch type " + std::to_string(static_cast<std::int32_t>(kind)));
        }
        m_table[index](p, call);
    }

private:
    template <int Kind>
    static void Entry(void* p, Call& call) {
        using T = KindValueType<Kind>;
        Context<T>::Do(static_cast<T*>(p), call);
    }

    template <int... Kinds>
    constexpr void Fill(std::integer_sequence<int, Kinds...>) {
        ((m_table[Kinds] = &Entry<Kinds>), ...);
    }

    std::array<Fn, FieldType::tComplexType + 1> m_table{};
};

}  // namespace ObMeta
