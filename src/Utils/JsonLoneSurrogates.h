#pragma once

// JSON string escapes of lone UTF-16 surrogates ("\uD800" without its low half, a low half
// alone) name code units that UTF-8 cannot hold. The program's writer produces them for
// text that carries such units, and JavaScript peers send them; Boost.JSON refuses them.
// Before parsing, each one becomes its unit's three-byte form, the form string values
// keep lone surrogates in (Utils::WideToUtf8KeepingSurrogates).

#include <cstddef>
#include <string>
#include <vector>

namespace Utils::JsonLoneSurrogates {

// Rewrites the escapes inside string literals of the UTF-8 text (comments are left as they
// are); a valid pair of escapes stays. Each rewrite shortens the text by 3 bytes; the
// result lists where each one ends in the rewritten text, in order.
std::vector<std::size_t> Unescape(std::string& text);

// The offset in the text before the rewrites of an offset in the rewritten text.
std::size_t OriginalOffset(const std::vector<std::size_t>& rewriteEnds, std::size_t offset);

}  // namespace Utils::JsonLoneSurrogates
