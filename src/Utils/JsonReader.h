#pragma once

// Reading JSON text (comments allowed) into a Boost.JSON value, with the limits every
// reader of outside input gets and the program's own error texts.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace Utils::JsonReader {

// Longer texts are refused before parsing.
inline constexpr std::size_t c_maxTextLength = 32 * 1024 * 1024;
// Deeper nesting of objects and arrays is refused.
inline constexpr int c_maxDepth = 128;
// Documents of more values (objects, arrays and scalars, the outermost one included) are
// refused.
inline constexpr std::size_t c_maxValues = 1024 * 1024;
// The memory a document may take while it is read and kept, with what its reader builds
// beside it in the document's storage.
inline constexpr std::size_t c_maxMemory = 256 * 1024 * 1024;

// Why a text was refused: "<reason>; Line = <l>; Column = <c>", or a reason without a
// position ("text is longer than <n> characters", "document holds more than <n> values").
struct Failure {
    std::string text;
};

struct Limits {
    std::size_t maxTextLength = c_maxTextLength;
    int maxDepth = c_maxDepth;
    std::size_t maxValues = c_maxValues;
    std::size_t maxMemory = c_maxMemory;
};

// The whole text must be one JSON value. A string escape of a lone UTF-16 surrogate is
// read as that code unit, held in the string's bytes as Utils::WideToUtf8KeepingSurrogates
// holds it. The value's storage counts against
// limits.maxMemory, and so does whatever is allocated from it later. Empty on failure,
// and then, when given, *failure tells why. Only a failed allocation throws: a std::bad_alloc,
// whose text is "document takes more than <n> bytes" when the limit stopped it.
std::optional<boost::json::value> Read(const std::wstring& text, Failure* failure, const Limits& limits = Limits());
// The same for a UTF-8 text, read as its wide text (Utils::Utf8ToWide) would be: the same
// value, the same failures (positions in characters). Valid UTF-8 is parsed as it is.
std::optional<boost::json::value> Read(std::string_view utf8, Failure* failure, const Limits& limits = Limits());

// The number of values in value (itself included), counting no further than stopAbove + 1.
std::size_t CountValues(const boost::json::value& value, std::size_t stopAbove);

}  // namespace Utils::JsonReader
