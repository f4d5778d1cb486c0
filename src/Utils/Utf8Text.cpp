/*
 * Converts between wide text and the stored bytes through the string utilities; the bytes are the
 * only state, so Wide and ValidUtf8 convert anew on each call.
 */
#include "Utils/Utf8Text.h"

#include <ostream>
#include <utility>

#include "Utils/StringUtils.h"

namespace Utils {

Utf8Text::Utf8Text(std::wstring_view wide) : m_bytes(WideToUtf8KeepingSurrogates(wide)) {}

Utf8Text Utf8Text::FromBytes(std::string bytes) {
    Utf8Text text;
    // Stored unchecked: the caller must pass the form the class keeps.
    text.m_bytes = std::move(bytes);
    return text;
}

std::wstring Utf8Text::Wide() const { return Utf8KeepingSurrogatesToWide(m_bytes); }

std::string Utf8Text::ValidUtf8() const { return Utf8KeepingSurrogatesToUtf8(m_bytes); }

std::ostream& operator<<(std::ostream& out, const Utf8Text& text) { return out << text.ValidUtf8(); }

}  // namespace Utils
