#pragma once

// Where and why a JSON text is malformed, told the way the program's JSON error texts
// always told it: the reasons "not a value", "not an object", "not an array",
// "no colon in pair" (and "error" for text after the value), at the first character after
// white space and comments where the expected part is missing. A container or a value
// that is cut off or malformed is reported where it begins, as its enclosing rule sees it.

#include <cstddef>
#include <optional>
#include <string_view>

namespace Utils::JsonSyntax {

struct Failure {
    std::string_view reason;
    std::size_t index;  // into the wide text
};

// Empty when the scan finds nothing wrong, or when the nesting is deeper than maxDepth.
std::optional<Failure> Locate(std::wstring_view text, int maxDepth);

// 1-based line and column of text[index] as a reader over UTF-16 text counts them: LF, CR
// and CR LF end a line, a tab moves to the next column of 1 + 4k, a character beyond the
// basic plane takes two columns.
struct Position {
    std::size_t line;
    std::size_t column;
};
Position PositionOf(std::wstring_view text, std::size_t index);

// The index of the wide character that starts at byteOffset of the text's UTF-8 form
// (text.size() when the offset is at or past the end).
std::size_t IndexOfUtf8Offset(std::wstring_view text, std::size_t byteOffset);

}  // namespace Utils::JsonSyntax
