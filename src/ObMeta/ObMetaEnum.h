#pragma once

// Smart enumerations: small value classes that hold the position of their current value in
// a constant table {names, integers} and convert to and from names and integers.
// Declare one with OBMETA_SMART_ENUM(Name, enumerators...): the table lists the enumerators
// of the nested plain enumeration `Name::Value` in declaration order, any integers allowed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "ESS/Assert.h"
#include "ESS/Exceptions.h"
#include "ObMeta/SmartEnumTable.h"
#include "Utils/ComparableT.h"

namespace ObMeta {

// The integer of one enumerator.
struct EnumValue {
    constexpr EnumValue(std::int32_t value) : m_value(value) {}
    template <class E>
        requires std::is_enum_v<E>
    constexpr EnumValue(E value) : m_value(static_cast<std::int32_t>(value)) {}

    std::int32_t m_value;
};

class SmartEnum {
public:
    // The value table of one enumeration class, in constant data.
    struct RawEnumInfo {
        const char* const* names;
        const std::int32_t* values;
        std::uint64_t count;

        constexpr bool IsValidIndex(std::uint64_t index) const { return index < count; }
    };

    class ConvertionException : public ESS::Exception {
    public:
        using ESS::Exception::Exception;
    };

    virtual void SetValueIndex(std::uint64_t index) = 0;
    virtual std::uint64_t GetValueIndex() const = 0;
    virtual ~SmartEnum() = default;
    virtual const RawEnumInfo& RawInfo() const = 0;

    std::string ToString() const;
    std::wstring ToWString() const;
    std::int32_t CastToInt() const;

    // Select the value with this integer / name; false (value unchanged) when the table has
    // none, or ConvertionException when raise is set.
    [[nodiscard]] bool FromInt(const EnumValue& value, bool raise);
    [[nodiscard]] bool FromString(const std::string& text, bool raise);
    [[nodiscard]] bool FromString(const std::wstring& text, bool raise);

    // Three-way comparison by integers (used by Utils::ComparableT).
    int Compare(const SmartEnum& other) const;

protected:
    SmartEnum() = default;
    SmartEnum(const SmartEnum&) = default;
    SmartEnum& operator=(const SmartEnum&) = default;

    // "class X::Y": the most-derived class as the failure texts name it.
    std::string TypeNameForText() const;
};

namespace details {

template <class T>
struct SmartEnumInfo {
    using Table = SmartEnumTable<T>;
    static constexpr SmartEnum::RawEnumInfo c_info{Table::c_names.data(), Table::c_values.data(), Table::c_count};
};

}  // namespace details

}  // namespace ObMeta

// Declares the smart enumeration class Name with the enumerators given (Name::Value).
#define OBMETA_SMART_ENUM(Name, ...)                                                              \
    class Name : public ::ObMeta::SmartEnum, public ::Utils::ComparableT<Name> {                  \
    public:                                                                                       \
        enum Value { __VA_ARGS__ };                                                               \
        static constexpr char c_obMetaList[] = #__VA_ARGS__;                                      \
        static constexpr ::ObMeta::details::EnumEntry<Value> c_obMetaEntries[] = {               \
            OBMETA_FOR_EACH(OBMETA_ENUM_ENTRY, __VA_ARGS__)};                                     \
                                                                                                  \
        /* raise set: a value without a name throws, so the result says nothing more */           \
        Name() { static_cast<void>(FromInt(::ObMeta::EnumValue(StaticInfo().values[0]), true)); } \
        Name(Value value) { static_cast<void>(FromInt(::ObMeta::EnumValue(value), true)); }       \
        explicit Name(::ObMeta::EnumValue value) { static_cast<void>(FromInt(value, true)); }     \
        Name(const Name&) = default;                                                              \
        Name& operator=(const Name&) = default;                                                   \
        ~Name() override = default;                                                               \
                                                                                                  \
        void SetValueIndex(std::uint64_t val) override {                                          \
            ESS_ASSERT(RawInfo().IsValidIndex(val));                                              \
            m_valueIndex = val;                                                                   \
        }                                                                                         \
        std::uint64_t GetValueIndex() const override { return m_valueIndex; }                    \
        const RawEnumInfo& RawInfo() const override { return StaticInfo(); }                      \
        static const RawEnumInfo& StaticInfo() { return ::ObMeta::details::SmartEnumInfo<Name>::c_info; } \
                                                                                                  \
    private:                                                                                      \
        std::uint64_t m_valueIndex = 0;                                                           \
    }
