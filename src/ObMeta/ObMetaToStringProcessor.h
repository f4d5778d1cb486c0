#pragma once

// Prints a reflected record as indented wide text, one value per line: a type line, then
// every field with its name and value, nested records and vectors as indented blocks. The
// reflection self-checks compare this layout line by line, so every blank counts.
//
// Usage:
//     ObMeta::ObMetaToStringProcessor proc;
//     ObMeta::DispatchMeta(&record, proc, true);
//     std::wstring text = proc.m_stream.str();

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "ESS/Assert.h"
#include "ObMeta/ObMetaDispatcher.h"
#include "ObMeta/ObMetaEnum.h"
#include "ObMeta/ObMetaInfo.h"
#include "ObMeta/ObjectBase.h"
#include "Utils/ByteArray.h"
#include "Utils/StringUtils.h"

namespace ObMeta {

namespace ToStringDetails {

// Names and narrow values: UTF-8 decoded; a stray byte keeps its unsigned value.
inline std::wstring Widen(const std::string& text) { return Utils::CharToWide(text); }

// Each value on a fresh stream, so no setting carries over from one value to the next.
template <class T>
std::wstring StreamText(const T& value) {
    std::wostringstream out;
    out << value;
    return out.str();
}

inline std::wstring ValueText(const bool* p) { return *p ? L"true" : L"false"; }
// A byte is a number here, not a character.
inline std::wstring ValueText(const std::uint8_t* p) { return StreamText(static_cast<unsigned>(*p)); }
inline std::wstring ValueText(const std::int16_t* p) { return StreamText(*p); }
inline std::wstring ValueText(const std::int32_t* p) { return StreamText(*p); }
inline std::wstring ValueText(const std::int64_t* p) { return StreamText(*p); }
inline std::wstring ValueText(const std::uint16_t* p) { return StreamText(*p); }
inline std::wstring ValueText(const std::uint32_t* p) { return StreamText(*p); }
inline std::wstring ValueText(const std::uint64_t* p) { return StreamText(*p); }
inline std::wstring ValueText(const float* p) { return StreamText(*p); }
inline std::wstring ValueText(const double* p) { return StreamText(*p); }
inline std::wstring ValueText(const EnumValue* p) { return StreamText(p->m_value); }
inline std::wstring ValueText(const std::string* p) { return L"\"" + Widen(*p) + L"\""; }
inline std::wstring ValueText(const std::wstring* p) { return L"\"" + *p + L"\""; }
inline std::wstring ValueText(const SmartEnum* p) { return Widen(p->ToString()); }

// "[<size>] \"" + up to 20 bytes as "xx " + "..." when there are more + "\"".
inline std::wstring ValueText(const Utils::ByteArray* p) {
    constexpr std::size_t c_maxShown = 20;
    constexpr wchar_t c_digits[] = L"0123456789abcdef";
    const std::size_t size = p->Size();
    std::wstring text = L"[" + StreamText(size) + L"] \"";
    const std::size_t shown = size < c_maxShown ? size : c_maxShown;
    for (std::size_t i = 0; i < shown; ++i) {
        const unsigned char byte = (*p)[i];
        text += c_digits[byte >> 4];
        text += c_digits[byte & 0x0f];
        text += L' ';
    }
    if (size > c_maxShown) text += L"...";
    text += L'"';
    return text;
}

}  // namespace ToStringDetails

class ObMetaToStringProcessor {
public:
    std::wostringstream m_stream;
    std::size_t m_level = 0;
    std::wstring m_indent = L"   ";

    std::wstring Indent() const {
        std::wstring out;
        out.reserve(m_indent.size() * m_level);
        for (std::size_t i = 0; i < m_level; ++i) out += m_indent;
        return out;
    }

    void Begin() {
        m_stream << Indent() << L"{\n";
        ++m_level;
    }

    void End(const std::wstring& suffix) {
        ESS_ASSERT(m_level > 0);
        --m_level;
        m_stream << Indent() << L"}" << suffix << L"\n";
    }

    void RootBegin(ObjectBase*, std::shared_ptr<const Info> info) {
        ESS_ASSERT(info);
        m_stream << Indent() << L"type = " << ToStringDetails::Widen(info->m_typeName) << L": ";
        Begin();
    }
    void RootEnd(ObjectBase*, std::shared_ptr<const Info>) { End(L""); }

    // The fields of a base class form an anonymous block.
    void ParentBegin(ObjectBase*, std::shared_ptr<const Info>) { Begin(); }
    void ParentEnd(ObjectBase*, std::shared_ptr<const Info>) { End(L""); }

    template <class T>
    void FieldSimple(const DispatchedField& f, T* p) {
        m_stream << Indent() << FieldName(f) << L": " << ToStringDetails::ValueText(p) << L"\n";
    }

    // The brace of a nested block follows ": " after the indentation again (Begin writes
    // its own), which is the layout the expected texts hold.
    bool FieldComplex(const DispatchedField& f, ObjectBase* pNested) {
        ESS_ASSERT(f.m_field.m_type.m_complexType);
        m_stream << Indent() << FieldName(f) << L": ";
        const std::optional<std::wstring> own = pNested->ToStringOverride();
        if (!own) {
            Begin();
            return true;
        }
        m_stream << *own << L"\n";
        return false;
    }
    void FieldComplexEnd(const DispatchedField&, ObjectBase*) { End(L""); }

    void VectorBegin(const DispatchedVector& v) {
        ESS_ASSERT(v.m_vector);
        m_stream << Indent() << FieldName(v) << L"[" << v.m_vector->Size() << L"]: [\n";
        ++m_level;
    }

    template <class T>
    void VectorItemSimple(const DispatchedVector& v, std::uint64_t index, T* p) {
        ESS_ASSERT(v.m_vector);
        m_stream << Indent() << ToStringDetails::ValueText(p) << (IsLast(v, index) ? L"" : L",") << L"\n";
    }

    void VectorItemComplexBegin(const DispatchedVector&, std::uint64_t) { Begin(); }
    void VectorItemComplexEnd(const DispatchedVector& v, std::uint64_t index) {
        ESS_ASSERT(v.m_vector);
        End(IsLast(v, index) ? L"" : L",");
    }

    void VectorEnd(const DispatchedVector&) {
        --m_level;
        m_stream << Indent() << L"]\n";
    }

private:
    template <class D>
    static std::wstring FieldName(const D& dispatched) {
        return ToStringDetails::Widen(dispatched.m_field.m_name);
    }
    static bool IsLast(const DispatchedVector& v, std::uint64_t index) { return index + 1 == v.m_vector->Size(); }
};

}  // namespace ObMeta
