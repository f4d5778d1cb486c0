#include "Utils/JsonWriter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <string_view>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// ASCII text onto either kind of output.
template <class Out>
void Put(Out& out, const char* ascii) {
    if constexpr (std::is_same_v<Out, std::string>) {
        out += ascii;
    } else {
        while (*ascii != 0) out += static_cast<typename Out::value_type>(*ascii++);
    }
}

template <class Out>
void AppendUnitEscape(Out& out, char16_t unit) {
    static const char c_hex[] = "0123456789ABCDEF";
    Put(out, "\\u");
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += static_cast<typename Out::value_type>(c_hex[(unit >> shift) & 0xF]);
    }
}

template <class Out>
bool AppendShortEscape(Out& out, char32_t c) {
    switch (c) {
    case U'"': Put(out, "\\\""); return true;
    case U'\\': Put(out, "\\\\"); return true;
    case U'\b': Put(out, "\\b"); return true;
    case U'\f': Put(out, "\\f"); return true;
    case U'\n': Put(out, "\\n"); return true;
    case U'\r': Put(out, "\\r"); return true;
    case U'\t': Put(out, "\\t"); return true;
    default: return false;
    }
}

// Whether a character is written as escapes, and then the escapes; false: as it is.
template <class Out>
bool AppendEscaped(Out& out, char32_t c, unsigned options) {
    if (AppendShortEscape(out, c)) return true;
    const bool raw = (options & JsonData::c_rawUtf8) != 0;
    const bool escapeNonAscii = (options & JsonData::c_escapeNonAscii) != 0;
    if (raw || (IsPrintable(c) && !(escapeNonAscii && c > 0x7F))) return false;
    // By hand, not through the UTF-16 conversion, which drops a lone surrogate.
    if (c > 0x10FFFF) return true;  // no character: nothing to write, as in every other text
    if (c > 0xFFFF) {
        AppendUnitEscape(out, static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
        AppendUnitEscape(out, static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
        AppendUnitEscape(out, static_cast<char16_t>(c));
    }
    return true;
}

// Whether a byte goes into a JSON string as it is: printable ASCII other than '"' and '\\'.
bool IsPlainAscii(unsigned char b) { return b >= 0x20 && b < 0x7F && b != '"' && b != '\\'; }

// The end of the run of plain ASCII bytes from i on. Sixteen (or eight) bytes at a time:
// payloads are mostly long runs, and a byte-by-byte look was the writer's main cost.
std::size_t PlainAsciiRunEnd(std::string_view bytes, std::size_t i) {
#if defined(__SSE2__)
    const __m128i below = _mm_set1_epi8(0x20 - 1);
    const __m128i del = _mm_set1_epi8(0x7F);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; i + 16 <= bytes.size(); i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
        // Signed: bytes from 0x80 on are negative, so "above 0x1F" is 0x20 to 0x7F.
        const __m128i printable = _mm_cmpgt_epi8(block, below);
        const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(block, del),
                                             _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)));
        const unsigned plain = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(special, printable)));
        if (plain != 0xFFFF) return i + static_cast<std::size_t>(__builtin_ctz(~plain));
    }
#endif
    constexpr std::uint64_t c_ones = 0x0101010101010101ull;
    constexpr std::uint64_t c_highs = 0x8080808080808080ull;
    // A byte of x is zero: its high bit in the result (exact for the lowest such byte).
    const auto anyZero = [](std::uint64_t x) { return (x - c_ones) & ~x & c_highs; };
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, sizeof word);
        // Below 0x20: subtracting 0x20 from every byte borrows into the high bit.
        const std::uint64_t special = ((word - c_ones * 0x20) & ~word & c_highs) | (word & c_highs) |
                                      anyZero(word ^ (c_ones * 0x7F)) | anyZero(word ^ (c_ones * '"')) |
                                      anyZero(word ^ (c_ones * '\\'));
        if (special != 0) break;
    }
    while (i < bytes.size() && IsPlainAscii(static_cast<unsigned char>(bytes[i]))) ++i;
    return i;
}

// Whether every character of a name goes into the output as it is (as one ASCII byte).
bool IsPlainAsciiName(std::wstring_view name) {
    return std::all_of(name.begin(), name.end(),
                       [](wchar_t c) { return c >= 0 && c < 0x80 && IsPlainAscii(static_cast<unsigned char>(c)); });
}

// A string value's bytes (UTF-8, lone surrogates in their three-byte form, as the values
// hold them) escaped into UTF-8 output: what escaping their wide text and encoding the
// result gives. Not for raw output, whose lone surrogates the encoding would drop.
void AppendEscapedUtf8(std::string& out, std::string_view bytes, unsigned options) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Plain ASCII runs go as they are.
        const std::size_t run = PlainAsciiRunEnd(bytes, i);
        out.append(bytes.data() + i, run - i);
        i = run;
        if (i == bytes.size()) break;
        char32_t c = 0;
        std::size_t len = 0;
        if (!DecodeUtf8At(bytes, i, c, len, true)) {
            ++i;  // a stray byte: no character, as the wide text has none
            continue;
        }
        if (!AppendEscaped(out, c, options)) out.append(bytes.data() + i, len);
        i += len;
    }
}

template <class Out>
class Writer {
public:
    using Char = typename Out::value_type;

    Writer(Out& out, unsigned options)
        : m_out(out),
          m_options(options),
          m_pretty((options & (JsonData::c_prettyPrint | JsonData::c_singleLineArrays)) != 0),
          m_singleLineArrays((options & JsonData::c_singleLineArrays) != 0),
          m_precision((options & JsonData::c_removeTrailingZeros) != 0 ? 16 : 17) {}

    void TopObject(const JsonData::Members& members) {
        Container(members, '{', '}', [this](const JsonData::Member& m) { Member(m.first, m.second); });
    }

private:
    void Value(const boost::json::value& v) {
        switch (v.kind()) {
        case boost::json::kind::object:
            Container(v.get_object(), '{', '}', [this](const boost::json::key_value_pair& m) {
                Member(Utf8ToWide(std::string_view(m.key().data(), m.key().size())), m.value());
            });
            break;
        case boost::json::kind::array: Array(v.get_array()); break;
        case boost::json::kind::string: StringValue(v.get_string()); break;
        case boost::json::kind::bool_: Put(m_out, v.get_bool() ? "true" : "false"); break;
        case boost::json::kind::int64: Put(m_out, std::to_string(v.get_int64()).c_str()); break;
        case boost::json::kind::uint64: Put(m_out, std::to_string(v.get_uint64()).c_str()); break;
        case boost::json::kind::double_: Real(v.get_double()); break;
        case boost::json::kind::null: Put(m_out, "null"); break;
        }
    }

    void Member(const std::wstring& name, const boost::json::value& value) {
        Name(name);
        Space();
        m_out += Char(':');
        Space();
        const std::wstring* outer = m_member;
        m_member = &name;
        Value(value);
        m_member = outer;
    }

    void Name(const std::wstring& name) {
        m_out += Char('"');
        if constexpr (std::is_same_v<Out, std::wstring>) {
            m_out += EscapeString(name, m_options);
        } else if (IsPlainAsciiName(name)) {
            // The usual name: nothing to escape or encode.
            const std::size_t at = m_out.size();
            m_out.resize(at + name.size());
            std::transform(name.begin(), name.end(), m_out.begin() + static_cast<std::ptrdiff_t>(at),
                           [](wchar_t c) { return static_cast<char>(c); });
        } else {
            m_out += WideToUtf8(EscapeString(name, m_options));
        }
        m_out += Char('"');
    }

    void StringValue(const boost::json::string& s) {
        const std::string_view bytes(s.data(), s.size());
        m_out += Char('"');
        if constexpr (std::is_same_v<Out, std::wstring>) {
            m_out += EscapeString(Utf8KeepingSurrogatesToWide(bytes), m_options);
        } else {
            AppendEscapedUtf8(m_out, bytes, m_options);
        }
        m_out += Char('"');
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
        m_out.append(buffer, buffer + (n > 0 ? n : 0));  // ASCII
    }

    static bool HasComposite(const boost::json::array& array) {
        for (const boost::json::value& v : array) {
            if (v.is_structured()) return true;
        }
        return false;
    }

    void Array(const boost::json::array& array) {
        if (!m_singleLineArrays || HasComposite(array)) {
            Container(array, '[', ']', [this](const boost::json::value& v) { Value(v); });
            return;
        }
        m_out += Char('[');
        Space();
        for (auto it = array.begin(); it != array.end();) {
            Value(*it);
            if (++it != array.end()) m_out += Char(',');
            Space();
        }
        m_out += Char(']');
    }

    template <class Items, class WriteItem>
    void Container(const Items& items, char open, char close, WriteItem writeItem) {
        m_out += Char(open);
        NewLine();
        ++m_level;
        for (auto it = items.begin(); it != items.end();) {
            Indent();
            writeItem(*it);
            if (++it != items.end()) m_out += Char(',');
            NewLine();
        }
        --m_level;
        Indent();
        m_out += Char(close);
    }

    void Indent() {
        if (!m_pretty) return;
        for (int i = 0; i < m_level; ++i) Put(m_out, "    ");
    }
    void Space() {
        if (m_pretty) m_out += Char(' ');
    }
    void NewLine() {
        if (m_pretty) m_out += Char('\n');
    }

    Out& m_out;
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
    std::wstring out;
    out.reserve(text.size());
    for (const wchar_t wc : text) {
        if (!AppendEscaped(out, static_cast<char32_t>(wc), options)) out += wc;
    }
    return out;
}

std::wstring Write(const JsonData::Members& members, unsigned options) {
    std::wstring out;
    Writer<std::wstring>(out, options).TopObject(members);
    return out;
}

std::string WriteUtf8(const JsonData::Members& members, unsigned options) {
    // Raw output keeps lone surrogates in the wide text, which the encoding drops.
    if ((options & JsonData::c_rawUtf8) != 0) return WideToUtf8(Write(members, options));
    // Room for the members' names and string values, as most of them are written.
    std::size_t room = 64;
    for (const JsonData::Member& member : members) {
        room += member.first.size() + 16;
        if (const boost::json::string* text = member.second.if_string()) room += text->size();
    }
    std::string out;
    out.reserve(room);
    Writer<std::string>(out, options).TopObject(members);
    return out;
}

}  // namespace Utils::JsonWriter
