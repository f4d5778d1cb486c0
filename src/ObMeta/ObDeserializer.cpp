/*
 * Two helpers for reading records: a lower bound on encoded size, which VectorBegin uses to limit
 * an element count before resizing, and strict UTF-16 decoding for wide texts.
 */
#include "ObMeta/ObDeserializer.h"

namespace ObMeta::details {

// A base with one text plus an own integer and vector gives 2 + 4 = 6; with 100 bytes left,
// VectorBegin then accepts at most 16 such records.
std::uint64_t MinEncodedSize(const Info& info) {
    std::uint64_t total = info.m_base ? MinEncodedSize(*info.m_base) : 0;
    for (const FieldInfo& field : info.m_fields) {
        if (field.m_type.m_type == FieldType::tComplexType) {
            total += MinEncodedSize(*field.m_type.m_complexType);
        } else {
            total += 2;
        }
    }
    return total;
}

std::wstring WideFromUnits(const std::u16string& units) {
    std::wstring out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint32_t u = units[i];
        if (u < 0xD800 || u > 0xDFFF) {
            out += static_cast<wchar_t>(u);
            continue;
        }
        const bool high = u < 0xDC00;
        if (!high || i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
            ESS::Throw<ESS::Exception>(ESS_LOCATION, std::string_view("Unpaired UTF-16 surrogate in a wide text"));
        }
        const std::uint32_t low = units[++i];
        // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        out += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
    }
    return out;
}

}  // namespace ObMeta::details
