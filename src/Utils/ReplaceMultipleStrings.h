#pragma once

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "ESS/Assert.h"

namespace Utils {

// Replaces, in one left-to-right pass, every occurrence of any key by its replacement.
// At each position the pairs are tried in list order and the first match wins; inserted
// text is never scanned again. check, when set, is asked before each replacement with
// (position in text, output length so far, key, replacement); false skips that pair.
// Keys must not be empty.
template <class S>
S ReplaceMultipleStrings(const S& text, const std::vector<std::pair<S, S>>& replacements,
                         const std::function<bool(std::size_t, std::size_t, const S&, const S&)>& check = {}) {
    for (const auto& replacement : replacements) ESS_ASSERT(!replacement.first.empty());
    if (text.empty() || replacements.empty()) return text;

    S out;
    if (text.size() * 2 > out.capacity()) out.reserve(text.size() * 2);

    std::size_t pos = 0;
    while (pos < text.size()) {
        bool replaced = false;
        for (const auto& [key, value] : replacements) {
            if (key.size() > text.size() - pos) continue;
            if (text.compare(pos, key.size(), key) != 0) continue;
            if (check && !check(pos, out.size(), key, value)) continue;
            out += value;
            pos += key.size();
            replaced = true;
            break;
        }
        if (!replaced) out += text[pos++];
    }
    out.shrink_to_fit();
    return out;
}

}  // namespace Utils
