#pragma once

// A text kept as UTF-8 where it travels as UTF-8 (a WebSocket frame, a JSON document, a
// channel record), so that passing it on costs no conversion; wide text goes in and comes
// out where an interface is wide. Lone UTF-16 surrogates, which JSON escapes can carry and
// UTF-8 cannot, are kept in their three-byte form (Utils::WideToUtf8KeepingSurrogates).
//
//     Utf8Text data(L"wide");                                  // converted once
//     Utf8Text frame = Utf8Text::FromBytes(std::move(utf8));   // taken as it is
//     send(data.ValidUtf8());  log(data.Wide());

#include <iosfwd>
#include <string>
#include <string_view>

namespace Utils {

class Utf8Text {
public:
    Utf8Text() = default;
    // From wide text: lone surrogates kept, a pair stored as two units joined, values past
    // U+10FFFF dropped.
    Utf8Text(std::wstring_view wide);  // NOLINT(google-explicit-constructor): wide texts pass as they are
    Utf8Text(const std::wstring& wide) : Utf8Text(std::wstring_view(wide)) {}  // NOLINT
    Utf8Text(const wchar_t* wide) : Utf8Text(std::wstring_view(wide)) {}      // NOLINT

    // Bytes already in this form (UTF-8, lone surrogates as three bytes).
    static Utf8Text FromBytes(std::string bytes);

    const std::string& Bytes() const { return m_bytes; }
    bool Empty() const { return m_bytes.empty(); }

    // The wide text (Utils::Utf8KeepingSurrogatesToWide).
    std::wstring Wide() const;
    // Strict UTF-8, lone surrogates dropped: what WideToUtf8 of the wide text gives.
    std::string ValidUtf8() const;

    friend bool operator==(const Utf8Text& a, const Utf8Text& b) { return a.m_bytes == b.m_bytes; }
    // Against wide text: as the wide texts compare.
    friend bool operator==(const Utf8Text& a, const std::wstring& b) { return a.Wide() == b; }
    friend bool operator==(const Utf8Text& a, const wchar_t* b) { return a.Wide() == b; }
    // The wide text, as UTF-8 (test output).
    friend std::ostream& operator<<(std::ostream& out, const Utf8Text& text);

private:
    std::string m_bytes;
};

}  // namespace Utils
