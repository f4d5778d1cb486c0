/*
 * Builds the text of cast failures and reads 16-bit integers for the cast templates. The wide
 * reader narrows its text and passes it to the narrow one, so both follow the same rules. Bad text
 * gives an empty optional, which leaves raising the error to the caller.
 */
#include "Utils/LexicalCastV2.h"

#include <charconv>
#include <cstdint>
#include <system_error>

#include "Platform/TypeName.h"
#include "Utils/StringUtils.h"

namespace LcDetails {

std::wstring NarrowToWideText(std::string_view text) { return Utils::AnsiToWide(text); }

std::string TypeName(const std::type_info& type) { return Platform::FormatTypeidName(type.name()); }

std::wstring FormatCastErrorText(const std::string& fromType, const std::string& toType, const std::wstring& value,
                                 const std::string& reason) {
    std::wstring text = L"Can't cast '";
    text += Utils::AnsiToWide(fromType);
    text += L"' -> '";
    text += Utils::AnsiToWide(toType);
    text += L"', value '";
    text += value;
    text += L"': ";
    text += Utils::AnsiToWide(reason);
    return text;
}

std::string BoostReason() { return boost::bad_lexical_cast().what(); }

std::optional<int> Int16Value(std::string_view text, bool isSigned) {
    const bool minus = text.starts_with('-');
    // Drops one sign at most: from_chars takes no sign for an unsigned type, so "+-5" fails below.
    if (minus || text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint16_t digits = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, digits);
    // Refuses both overflow, as in "65536", and leftovers, as in "12x", where stop falls short of
    // end.
    if (error != std::errc() || stop != end) return std::nullopt;
    // For "-1", 0u - 1 wraps and the cast keeps 65535.
    if (!isSigned) return static_cast<std::uint16_t>(minus ? 0u - digits : digits);
    // The negative side reaches one further: "-32768" passes, "32768" does not.
    if (digits > (minus ? 32768u : 32767u)) return std::nullopt;
    return minus ? -static_cast<int>(digits) : static_cast<int>(digits);
}

std::optional<int> Int16Value(std::wstring_view text, bool isSigned) {
    // Only ASCII can be a sign or a digit; anything else becomes a character that is neither.
    std::string narrow(text.size(), '?');
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] >= 0 && text[i] < 0x80) narrow[i] = static_cast<char>(text[i]);
    }
    return Int16Value(narrow, isSigned);
}

void RaiseOptionalIsNull(const ESS::CppLocation& location) {
    ESS::Throw<BadLexicalCast>(location, std::wstring(L"optional is null"));
}

}  // namespace LcDetails
