/*
 * Converts smart enumerations between position, name and integer. The object holds just a position
 * in the constant table from RawInfo: reading indexes the table, while selecting searches it from
 * the front and stores the match through SetValueIndex. A failed search leaves the position as it
 * was, whether it returns false or throws.
 */
#include "ObMeta/ObMetaEnum.h"

#include <cstring>
#include <typeinfo>

#include "ESS/Raise.h"
#include "Platform/TypeName.h"
#include "Utils/StringUtils.h"

namespace ObMeta {

std::string SmartEnum::ToString() const {
    const RawEnumInfo& info = RawInfo();
    const std::uint64_t index = GetValueIndex();
    ESS_ASSERT(info.IsValidIndex(index));
    return info.names[index];
}

std::wstring SmartEnum::ToWString() const { return Utils::AnsiToWide(ToString()); }

std::int32_t SmartEnum::CastToInt() const {
    const RawEnumInfo& info = RawInfo();
    const std::uint64_t index = GetValueIndex();
    ESS_ASSERT(info.IsValidIndex(index));
    return info.values[index];
}

// The first match wins. If two enumerators share an integer, selecting by it yields the earlier
// one, so a value set by the later name comes back from an integer round trip under the earlier
// name.
bool SmartEnum::FromInt(const EnumValue& value, bool raise) {
    const RawEnumInfo& info = RawInfo();
    for (std::uint64_t i = 0; i < info.count; ++i) {
        if (info.values[i] == value.m_value) {
            SetValueIndex(i);
            return true;
        }
    }
    if (!raise) return false;
    const std::string text =
        "Enum (" + TypeNameForText() + ") value " + std::to_string(value.m_value) + " is not valid.";
    ESS::Throw<ConvertionException>(ESS_LOCATION, Utils::AnsiToWide(text));
}

bool SmartEnum::FromString(const std::string& text, bool raise) {
    const RawEnumInfo& info = RawInfo();
    for (std::uint64_t i = 0; i < info.count; ++i) {
        const char* name = info.names[i];
        // The match is exact and case-sensitive; the length test skips most comparisons.
        if (std::strlen(name) == text.size() && text.compare(name) == 0) {
            SetValueIndex(i);
            return true;
        }
    }
    if (!raise) return false;
    const std::string message = "Enum (" + TypeNameForText() + ") does not have value of " + text;
    ESS::Throw<ConvertionException>(ESS_LOCATION, Utils::AnsiToWide(message));
}

bool SmartEnum::FromString(const std::wstring& text, bool raise) { return FromString(Utils::WideToAnsi(text), raise); }

// Orders by integer, not by table position: with the integers {5, 1} the first enumerator is the
// greater. Enumerators sharing an integer compare equal.
int SmartEnum::Compare(const SmartEnum& other) const {
    const std::int32_t a = CastToInt();
    const std::int32_t b = other.CastToInt();
    return a < b ? -1 : (a > b ? 1 : 0);
}

std::string SmartEnum::TypeNameForText() const { return "class " + Platform::FormatTypeidName(typeid(*this).name()); }

}  // namespace ObMeta
