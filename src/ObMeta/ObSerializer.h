#pragma once

// Writes one tagged value of the record wire form per call: the kind tag (one byte 0x00 to
// 0x0F), then the value in the form its kind prescribes. Packer is MsgPackSerializer or
// MsgPackStagedWriter.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>

#include "ESS/Assert.h"
#include "ObMeta/FieldType.h"
#include "ObMeta/MsgPackForms.h"
#include "ObMeta/ObMetaDispatcher.h"
#include "ObMeta/ObMetaEnum.h"
#include "ObMeta/TypedCall.h"
#include "Utils/ByteArray.h"

namespace ObMeta {

template <class Packer>
class ObSerializer {
public:
    explicit ObSerializer(Packer& packer) : m_packer(packer) {}

    // Integers and floating point: the tag, then the number in its smallest form (floats
    // always in their fixed width).
    template <class T>
        requires std::is_arithmetic_v<T>
    void Value(const T* p) {
        Tag(FieldTypeOf<T>());
        if constexpr (std::is_same_v<T, bool>) {
            // 0 or 1, never MessagePack's true and false.
            m_packer << static_cast<std::uint8_t>(*p ? 1 : 0);
        } else {
            m_packer << *p;
        }
    }

    void Value(const std::string* p) {
        Tag(FieldType::tString);
        Raw(p->data(), p->size());
    }

    // The count of UTF-16 code units, then each unit as an unsigned integer. Our wide
    // characters are UTF-32: characters above U+FFFF go out as surrogate pairs; values that
    // are no Unicode scalar value have no UTF-16 form and are left out.
    void Value(const std::wstring* p) {
        Tag(FieldType::tWString);
        std::uint8_t buf[256];
        // A short ASCII text, the usual one, in one pass: each unit's form is the character.
        if (p->size() <= sizeof(buf)) {
            std::uint32_t bits = 0;
            for (std::size_t i = 0; i < p->size(); ++i) {
                const auto cp = static_cast<std::uint32_t>((*p)[i]);
                bits |= cp;
                buf[i] = static_cast<std::uint8_t>(cp);
            }
            if (bits < 0x80) {
                m_packer << static_cast<std::uint32_t>(p->size());
                m_packer.RawBody(buf, p->size());
                return;
            }
        }

        std::size_t units = 0;
        for (const wchar_t c : *p) units += UnitsOf(static_cast<std::uint32_t>(c));
        ESS_ASSERT(units <= std::numeric_limits<std::uint32_t>::max());
        m_packer << static_cast<std::uint32_t>(units);

        // Batched: one append per run of units rather than per unit.
        std::size_t used = 0;
        for (const wchar_t c : *p) {
            if (used > sizeof(buf) - 2 * 3) {  // room for a surrogate pair in their longest form
                m_packer.RawBody(buf, used);
                used = 0;
            }
            const auto cp = static_cast<std::uint32_t>(c);
            if (cp < 0x80) {
                buf[used++] = static_cast<std::uint8_t>(cp);
                continue;
            }
            switch (UnitsOf(cp)) {
            case 1:
                used += MsgPackForms::Unsigned(buf + used, cp);
                break;
            case 2:
                used += MsgPackForms::Unsigned(buf + used, 0xD800 + ((cp - 0x10000) >> 10));
                used += MsgPackForms::Unsigned(buf + used, 0xDC00 + ((cp - 0x10000) & 0x3FF));
                break;
            default:
                break;
            }
        }
        if (used != 0) m_packer.RawBody(buf, used);
    }

    // The byte count (0 for null and empty alike), then the bytes as one raw value.
    void Value(const Utils::ByteArray* p) {
        Tag(FieldType::tByteArray);
        const std::size_t size = p->Size();
        ESS_ASSERT(size <= std::numeric_limits<std::uint32_t>::max());
        m_packer << static_cast<std::uint32_t>(size);
        if (size != 0) Raw(p->Data(), size);
    }

    void Value(const EnumValue* p) {
        Tag(FieldType::tEnum);
        m_packer << p->m_value;
    }

    // The integer of the current entry, not its index or name.
    void Value(const SmartEnum* p) {
        Tag(FieldType::tSmartEnum);
        m_packer << p->CastToInt();
    }

    void VectorBegin(const DispatchedVector& v) {
        Tag(FieldType::tVector);
        const std::uint64_t count = v.m_vector->Size();
        ESS_ASSERT(count <= std::numeric_limits<std::uint32_t>::max());
        m_packer << static_cast<std::uint32_t>(count);
    }

private:
    static int UnitsOf(std::uint32_t cp) {
        if (cp < 0xD800 || (cp > 0xDFFF && cp < 0x10000)) return 1;
        if (cp >= 0x10000 && cp <= 0x10FFFF) return 2;
        return 0;
    }

    void Tag(FieldType::Type kind) { m_packer << static_cast<std::uint8_t>(kind); }

    void Raw(const void* p, std::size_t size) {
        ESS_ASSERT(size <= std::numeric_limits<std::uint32_t>::max());
        m_packer.RawHeader(static_cast<std::uint32_t>(size));
        m_packer.RawBody(p, size);
    }

    Packer& m_packer;
};

}  // namespace ObMeta
