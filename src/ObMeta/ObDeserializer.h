#pragma once

// Reads one tagged value of the record wire form per call: the kind tag, checked against
// the member's kind, then the value. Counts from the wire are checked against the bytes
// that are left before anything is allocated for them.

#include <cstdint>
#include <string>
#include <type_traits>

#include "ESS/Raise.h"
#include "ObMeta/FieldType.h"
#include "ObMeta/MsgPackDeserializer.h"
#include "ObMeta/ObMetaDispatcher.h"
#include "ObMeta/ObMetaEnum.h"
#include "ObMeta/TypedCall.h"
#include "Utils/ByteArray.h"

namespace ObMeta {

// Throws "Another type expected: ..." unless the tag read is the kind of T.
template <class T>
void TypeCheckup(std::int32_t tag) {
    constexpr FieldType::Type expected = FieldTypeOf<T>();
    if (tag != expected) {
        ESS::Throw<ESS::Exception>(ESS_LOCATION, "Another type expected: expected: " + std::to_string(expected) +
                                                     ", actual: " + std::to_string(tag));
    }
}

namespace details {

// The fewest bytes one record of this description takes on the wire: every simple field
// and every vector at least its tag and one byte.
std::uint64_t MinEncodedSize(const Info& info);

// UTF-16 code units to our UTF-32 text; an unpaired surrogate throws.
std::wstring WideFromUnits(const std::u16string& units);

}  // namespace details

template <class Reader>
class ObDeserializer {
public:
    explicit ObDeserializer(Reader& reader) : m_reader(reader) {}

    template <class T>
        requires std::is_arithmetic_v<T>
    void Value(T* p) {
        ReadTag<T>();
        if constexpr (std::is_same_v<T, bool>) {
            std::uint8_t v = 0;
            m_reader >> v;
            *p = v != 0;
        } else {
            m_reader >> *p;
        }
    }

    void Value(std::string* p) {
        ReadTag<std::string>();
        m_reader >> *p;
    }

    void Value(std::wstring* p) {
        ReadTag<std::wstring>();
        std::uint32_t count = 0;
        m_reader >> count;
        // Every code unit takes at least one byte.
        if (count > m_reader.BytesLeft()) NotEnough("unsigned short");
        std::u16string units(count, u'\0');
        for (char16_t& unit : units) {
            std::uint16_t v = 0;
            m_reader >> v;
            unit = static_cast<char16_t>(v);
        }
        *p = details::WideFromUnits(units);
    }

    // Count 0 makes the member a null array.
    void Value(Utils::ByteArray* p) {
        ReadTag<Utils::ByteArray>();
        std::uint32_t count = 0;
        m_reader >> count;
        if (count == 0) {
            *p = Utils::ByteArray();
            return;
        }
        if (count > m_reader.BytesLeft()) NotEnough("raw bytes array");
        *p = Utils::ByteArray(m_reader.GetInPlace(count), count, 0);
    }

    void Value(EnumValue* p) {
        ReadTag<EnumValue>();
        m_reader >> p->m_value;
    }

    // An integer the enumeration does not list throws its conversion error.
    void Value(SmartEnum* p) {
        ReadTag<SmartEnum>();
        std::int32_t v = 0;
        m_reader >> v;
        static_cast<void>(p->FromInt(EnumValue(v), true));
    }

    void VectorBegin(const DispatchedVector& v) {
        ReadTag<IArray>();
        std::uint32_t count = 0;
        m_reader >> count;
        const FieldType& item = *v.m_field.m_type.m_itemType;
        std::uint64_t perItem = 2;
        if (item.m_type == FieldType::tComplexType) {
            perItem = details::MinEncodedSize(*item.m_complexType);
            // Records without fields take no bytes; one byte each still bounds the count.
            if (perItem == 0) perItem = 1;
        }
        if (count > m_reader.BytesLeft() / perItem) NotEnough("std::vector");
        v.m_vector->Resize(count);
    }

private:
    // Tags of the number and narrow-text kinds are read as a signed 32-bit value, the
    // others as an unsigned 8-bit one (this decides the type named when the input ends).
    template <class T>
    void ReadTag() {
        constexpr FieldType::Type kind = FieldTypeOf<T>();
        std::int32_t tag = 0;
        if constexpr (kind >= FieldType::tUInt8 && kind <= FieldType::tString) {
            m_reader >> tag;
        } else {
            std::uint8_t small = 0;
            m_reader >> small;
            tag = small;
        }
        TypeCheckup<T>(tag);
    }

    [[noreturn]] static void NotEnough(const char* what) {
        ESS::Throw<ESS::Exception>(ESS_LOCATION, std::string("Not enough byte to deserialize ") + what);
    }

    Reader& m_reader;
};

}  // namespace ObMeta
