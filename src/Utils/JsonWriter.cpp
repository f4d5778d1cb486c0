#include "Utils/JsonWriter.h"

#include <cmath>
#include <cstdio>

#include "ESS/Raise.h"
#include "Utils/StringUtils.h"

namespace Utils::JsonWriter {

namespace {

// Printable as the Windows runtime classifies UTF-16 units: not a control character and
// not a surrogate (so characters beyond the basic plane are never printable as such).
bool IsPrintable(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    return c <= 0xFFFF;
}

void AppendUnitEscape(std::wstring& out, char16_t unit) {
    static const wchar_t c_hex[] = L"0123456789ABCDEF";
    out += L"\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += c_hex[(unit >> shift) & 0xF];
}

bool AppendShortEscape(std::wstring& out, wchar_t c) {
    switch (c) {
    case L'"': out += L"\\\""; return true;
    case L'\\': out += L"\\\\"; return true;
    case L'\b': out += L"\\b"; return true;
    case L'\f': out += L"\\f"; return true;
    case L'\n': out += L"\\n"; return true;
    case L'\r': out += L"\\r"; return true;
    case L'\t': out += L"\\t"; return true;
    default: return false;
    }
}

std::wstring Utf8ToWideText(const boost::json::string& s) {
    return Utf8KeepingSurrogatesToWide(std::string_view(s.data(), s.size()));
}

class Writer {
public:
    Writer(std::wstring& out, unsigned options)
        : m_out(out),
          m_options(options),
          m_pretty((options & (JsonData::c_prettyPrint | JsonData::c_singleLineArrays)) != 0),
          m_singleLineArrays((options & JsonData::c_singleLineArrays) != 0),
          m_precision((options & JsonData::c_removeTrailingZeros) != 0 ? 16 : 17) {}

    void TopObject(const JsonData::Members& members) {
        Container(members, L'{', L'}', [this](const JsonData::Member& m) { Member(m.first, m.second); });
    }

private:
    void Value(const boost::json::value& v) {
        switch (v.kind()) {
        case boost::json::kind::object:
            Container(v.get_object(), L'{', L'}', [this](const boost::json::key_value_pair& m) {
                Member(Utf8ToWide(std::string_view(m.key().data(), m.key().size())), m.value());
            });
            break;
        case boost::json::kind::array: Array(v.get_array()); break;
        case boost::json::kind::string: String(Utf8ToWideText(v.get_string())); break;
        case boost::json::kind::bool_: m_out += v.get_bool() ? L"true" : L"false"; break;
        case boost::json::kind::int64: m_out += std::to_wstring(v.get_int64()); break;
        case boost::json::kind::uint64: m_out += std::to_wstring(v.get_uint64()); break;
        case boost::json::kind::double_: Real(v.get_double()); break;
        case boost::json::kind::null: m_out += L"null"; break;
        }
    }

    void Member(const std::wstring& name, const boost::json::value& value) {
        String(name);
        Space();
        m_out += L':';
        Space();
        const std::wstring* outer = m_member;
        m_member = &name;
        Value(value);
        m_member = outer;
    }

    void String(std::wstring_view text) {
        m_out += L'"';
        m_out += EscapeString(text, m_options);
        m_out += L'"';
    }

    // JSON has no text for NaN or the infinities: writing one would give a text no reader accepts.
    void Real(double d) {
        if (!std::isfinite(d)) {
            const wchar_t* name = std::isnan(d) ? L"nan" : L"inf";
            ESS::Throw<JsonError>(ESS_LOCATION, L"Not a finite number: " + std::wstring(std::signbit(d) ? L"-" : L"") +
                                                    name + L" (member \"" + *m_member + L"\").");
        }
        char buffer[64];
        const int n = std::snprintf(buffer, sizeof(buffer), "%.*g", m_precision, d);
        m_out.append(buffer, buffer + (n > 0 ? n : 0));
    }

    static bool HasComposite(const boost::json::array& array) {
        for (const boost::json::value& v : array) {
            if (v.is_structured()) return true;
        }
        return false;
    }

    void Array(const boost::json::array& array) {
        if (!m_singleLineArrays || HasComposite(array)) {
            Container(array, L'[', L']', [this](const boost::json::value& v) { Value(v); });
            return;
        }
        m_out += L'[';
        Space();
        for (auto it = array.begin(); it != array.end();) {
            Value(*it);
            if (++it != array.end()) m_out += L',';
            Space();
        }
        m_out += L']';
    }

    template <class Items, class WriteItem>
    void Container(const Items& items, wchar_t open, wchar_t close, WriteItem writeItem) {
        m_out += open;
        NewLine();
        ++m_level;
        for (auto it = items.begin(); it != items.end();) {
            Indent();
            writeItem(*it);
            if (++it != items.end()) m_out += L',';
            NewLine();
        }
        --m_level;
        Indent();
        m_out += close;
    }

    void Indent() {
        if (!m_pretty) return;
        for (int i = 0; i < m_level; ++i) m_out += L"    ";
    }
    void Space() {
        if (m_pretty) m_out += L' ';
    }
    void NewLine() {
        if (m_pretty) m_out += L'\n';
    }

    std::wstring& m_out;
    const unsigned m_options;
    const bool m_pretty;
    const bool m_singleLineArrays;
    const int m_precision;
    int m_level = 0;
    // The innermost member being written; every value is inside the top object's members.
    const std::wstring* m_member = nullptr;
};

}  // namespace

std::wstring EscapeString(std::wstring_view text, unsigned options) {
    const bool raw = (options & JsonData::c_rawUtf8) != 0;
    const bool escapeNonAscii = (options & JsonData::c_escapeNonAscii) != 0;
    std::wstring out;
    out.reserve(text.size());
    for (const wchar_t wc : text) {
        if (AppendShortEscape(out, wc)) continue;
        const char32_t c = static_cast<char32_t>(wc);
        const bool escape = !raw && (!IsPrintable(c) || (escapeNonAscii && c > 0x7F));
        if (!escape) {
            out += wc;
            continue;
        }
        // By hand, not through the UTF-16 conversion, which drops a lone surrogate.
        if (c > 0x10FFFF) continue;  // no character: nothing to write, as in every other text
        if (c > 0xFFFF) {
            AppendUnitEscape(out, static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            AppendUnitEscape(out, static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            AppendUnitEscape(out, static_cast<char16_t>(c));
        }
    }
    return out;
}

std::wstring Write(const JsonData::Members& members, unsigned options) {
    std::wstring out;
    Writer(out, options).TopObject(members);
    return out;
}

}  // namespace Utils::JsonWriter
