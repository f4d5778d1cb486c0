#pragma once

// Comment stripping of one line of INI-like text, shared by the INI document reader
// (narrow) and the INI line parser (wide).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Utils/StringUtils.h"

namespace Utils::IniComments {

template <class Ch>
struct Syntax {
    std::basic_string_view<Ch> lineComment;
    std::basic_string_view<Ch> blockBegin;
    std::basic_string_view<Ch> blockEnd;
    Ch quote;
};

inline constexpr std::string_view c_cantCloseText = "Can't close global comment";

namespace Details {

// An empty marker never matches: it switches that kind of comment off.
template <class Ch>
bool MarkerAt(std::basic_string_view<Ch> text, std::size_t pos, std::basic_string_view<Ch> marker) {
    return !marker.empty() && text.substr(pos, marker.size()) == marker;
}

template <class Ch>
bool IsSchemeChar(Ch c) {
    return (c >= Ch('a') && c <= Ch('z')) || (c >= Ch('A') && c <= Ch('Z')) || (c >= Ch('0') && c <= Ch('9')) ||
           c == Ch('+') || c == Ch('-') || c == Ch('.');
}

// True when pos follows "<scheme>:", the scheme a letter, then letters, digits, "+", "-", ".".
template <class Ch>
bool FollowsSchemeColon(std::basic_string_view<Ch> text, std::size_t pos) {
    if (pos < 2 || text[pos - 1] != Ch(':')) return false;
    std::size_t begin = pos - 1;
    while (begin > 0 && IsSchemeChar(text[begin - 1])) --begin;
    const Ch first = text[begin];
    return begin < pos - 1 && ((first >= Ch('a') && first <= Ch('z')) || (first >= Ch('A') && first <= Ch('Z')));
}

}  // namespace Details

// The line without its comments, trimmed; empty optional for a closing block marker with no
// block comment open ("Can't close global comment"). blockDepth carries open block comments
// (which nest) from line to line. Markers count only outside quotes: quote characters are
// counted over the whole line, comments included, and an odd count so far hides markers.
// A line comment ends the line even inside a block comment, which then stays open. In a
// value (after a "=" outside quotes and comments) a line comment marker right after a
// scheme's colon belongs to a URL ("url = ws://127.0.0.1:10120"), so users need not quote it.
template <class Ch>
std::optional<std::basic_string<Ch>> StripComments(std::basic_string_view<Ch> rawLine, const Syntax<Ch>& syntax,
                                                   int& blockDepth) {
    using Str = std::basic_string<Ch>;
    using View = std::basic_string_view<Ch>;
    // The blank lets a closing marker at the very end be seen: closings are detected on the
    // character after them.
    Str line = Trim(rawLine);
    line += Ch(' ');
    const View text(line);
    Str kept;
    kept.reserve(line.size());
    std::size_t quotes = 0;
    bool inValue = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == syntax.quote) ++quotes;
        if (quotes % 2 == 0) {
            if (Details::MarkerAt(text, i, syntax.blockBegin)) ++blockDepth;
            const std::size_t endLen = syntax.blockEnd.size();
            if (endLen > 0 && i >= endLen && Details::MarkerAt(text, i - endLen, syntax.blockEnd)) {
                if (blockDepth <= 0) return std::nullopt;
                --blockDepth;
            }
            if (Details::MarkerAt(text, i, syntax.lineComment) &&
                !(inValue && blockDepth <= 0 && Details::FollowsSchemeColon(text, i))) {
                break;
            }
            if (text[i] == Ch('=') && blockDepth <= 0) inValue = true;
        }
        if (blockDepth <= 0) kept += text[i];
    }
    return Trim(View(kept));
}

}  // namespace Utils::IniComments
