#pragma once

// Reading JSON text (comments allowed) into a Boost.JSON value, with the limits every
// reader of outside input gets and the program's own error texts.

#include <cstddef>
#include <string>

namespace boost::json {
class value;
}

namespace Utils::JsonReader {

// Longer texts are refused before parsing.
inline constexpr std::size_t c_maxTextLength = 32 * 1024 * 1024;
// Deeper nesting of objects and arrays is refused.
inline constexpr int c_maxDepth = 128;

// Why a text was refused: "<reason>; Line = <l>; Column = <c>", or a reason without a
// position ("text is longer than ... characters").
struct Failure {
    std::string text;
};

struct Limits {
    std::size_t maxTextLength = c_maxTextLength;
    int maxDepth = c_maxDepth;
};

// The whole text must be one JSON value. On failure out is unspecified and, when given,
// *failure tells why. Only a failed allocation throws.
bool Read(const std::wstring& text, boost::json::value& out, Failure* failure, const Limits& limits = Limits());

}  // namespace Utils::JsonReader
