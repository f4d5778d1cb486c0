/*
 * Replaces each unpaired surrogate escape inside a string literal by the raw bytes of its unit,
 * and maps offsets in the shortened text back to the longer one. Run steps over comments and hands
 * each literal to String; the two share the copied mark, so untouched stretches go out in bulk and
 * only a rewrite splits them. The ends collected on the way are what OriginalOffset needs later.
 */
#include "Utils/JsonLoneSurrogates.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "Utils/StringUtils.h"

namespace Utils::JsonLoneSurrogates {

namespace {

constexpr std::size_t c_escapeLength = 6;  // \uXXXX
constexpr std::size_t c_unitLength = 3;    // its three-byte form

bool IsHigh(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLow(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The unit of a \uXXXX escape at text[i], if one is there.
std::optional<char32_t> EscapedUnit(std::string_view text, std::size_t i) {
    if (i + c_escapeLength > text.size() || text[i] != '\\' || text[i + 1] != 'u') return std::nullopt;
    char32_t unit = 0;
    for (std::size_t k = i + 2; k < i + c_escapeLength; ++k) {
        const char c = text[k];
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
            // Setting bit 0x20 folds the letter's case: 'D' (0x44) becomes 'd' (0x64) and gives
            // 13.
            digit = (c | 0x20) - 'a' + 10;
        } else {
            return std::nullopt;
        }
        unit = unit * 16 + static_cast<char32_t>(digit);
    }
    return unit;
}

// Copies a text with the lone surrogate escapes of its string literals rewritten.
class Rewriter {
public:
    explicit Rewriter(std::string_view text) : m_text(text) {}

    std::vector<std::size_t> Run(std::string& out) {
        std::size_t copied = 0;  // text before this is in out
        std::size_t i = 0;
        while (i < m_text.size()) {
            const char c = m_text[i];
            if (c == '"') {
                i = String(i + 1, out, copied);
            } else if (c == '/' && i + 1 < m_text.size() && m_text[i + 1] == '/') {
                // A quote inside a comment must not open a literal, so comments are stepped over
                // whole; an unclosed one runs to the end of the text.
                const std::size_t eol = m_text.find('\n', i + 2);
                i = eol == std::string_view::npos ? m_text.size() : eol + 1;
            } else if (c == '/' && i + 1 < m_text.size() && m_text[i + 1] == '*') {
                const std::size_t close = m_text.find("*/", i + 2);
                i = close == std::string_view::npos ? m_text.size() : close + 2;
            } else {
                ++i;
            }
        }
        out.append(m_text.substr(copied));
        return std::move(m_ends);
    }

private:
    // From just after the opening quote to just after the closing one (or the end).
    std::size_t String(std::size_t i, std::string& out, std::size_t& copied) {
        while (i < m_text.size()) {
            const char c = m_text[i];
            if (c == '"') return i + 1;
            if (c != '\\') {
                ++i;
                continue;
            }
            const std::optional<char32_t> unit = EscapedUnit(m_text, i);
            if (!unit) {
                i += 2;  // a short escape (or a bad one, for the parser to refuse)
                continue;
            }
            if (IsHigh(*unit)) {
                // A high half followed by another high half is lone, and the second one still gets
                // its own chance to pair.
                const std::optional<char32_t> next = EscapedUnit(m_text, i + c_escapeLength);
                if (next && IsLow(*next)) {
                    // Both halves go together; stepping over the first alone would make the low
                    // half look lone.
                    i += 2 * c_escapeLength;
                    continue;
                }
            }
            if (IsHigh(*unit) || IsLow(*unit)) {
                out.append(m_text.substr(copied, i - copied));
                AppendUtf8(out, *unit);
                m_ends.push_back(out.size());
                copied = i + c_escapeLength;
            }
            i += c_escapeLength;
        }
        return i;
    }

    const std::string_view m_text;
    std::vector<std::size_t> m_ends;
};

}  // namespace

std::vector<std::size_t> Unescape(std::string& text) {
    if (text.find("\\u") == std::string::npos) return {};
    std::string out;
    out.reserve(text.size());
    std::vector<std::size_t> ends = Rewriter(text).Run(out);
    if (!ends.empty()) text = std::move(out);
    return ends;
}

std::size_t OriginalOffset(const std::vector<std::size_t>& rewriteEnds, std::size_t offset) {
    const auto before = std::upper_bound(rewriteEnds.begin(), rewriteEnds.end(), offset) - rewriteEnds.begin();
    return offset + static_cast<std::size_t>(before) * (c_escapeLength - c_unitLength);
}

}  // namespace Utils::JsonLoneSurrogates
