/*
 * Finds the reason and the place of a JSON syntax error by scanning the wide text with a
 * recursive-descent grammar of its own, and converts UTF-8 offsets to wide indexes and those to
 * lines and columns. The scan runs from Locate through Run into Value, which calls Object and
 * Array, and these call Value again for what they hold. The matching methods take a position by
 * reference and move it only on a match, so a caller that gets no match still stands where the
 * missing part should begin and can report that index.
 */
#include "Utils/JsonSyntaxLocator.h"

namespace Utils::JsonSyntax {

namespace {

// The reasons are views of string literals, so a Failure stays valid after the scanner that made
// it is gone.
constexpr std::string_view c_notValue = "not a value";
constexpr std::string_view c_notObject = "not an object";
constexpr std::string_view c_notArray = "not an array";
constexpr std::string_view c_noColon = "no colon in pair";
constexpr std::string_view c_trailing = "error";

bool IsHexDigit(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'); }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// A recursive scan with the grammar's structure. Tokens (strings, numbers, literals) are
// checked as strictly as the parser checks them, so the scan stops where the parser did.
class Scanner {
public:
    Scanner(std::wstring_view text, int maxDepth) : m_text(text), m_maxDepth(maxDepth) {}

    std::optional<Failure> Run() {
        std::size_t p = 0;
        SkipSpace(p);
        switch (Value(p, 0)) {
        case Outcome::Failed:
            return m_failure;
        case Outcome::TooDeep:
            return std::nullopt;
        case Outcome::NoMatch:
            return Failure{c_notValue, p};
        case Outcome::Matched:
            break;
        }
        SkipSpace(p);
        if (p != m_text.size()) return Failure{c_trailing, p};
        return std::nullopt;
    }

private:
    // NoMatch leaves the choice of reason to the caller, which knows what it expected there.
    // Failed means m_failure is already set; both it and TooDeep must go up unchanged, so that the
    // innermost failure is the one told.
    enum class Outcome { Matched, NoMatch, Failed, TooDeep };

    bool At(std::size_t p, wchar_t c) const { return p < m_text.size() && m_text[p] == c; }
    // p may equal the text's size, where substr gives an empty view, but a larger p would make it
    // throw.
    bool StartsWith(std::size_t p, std::wstring_view s) const { return m_text.substr(p, s.size()) == s; }

    Outcome Fail(std::string_view reason, std::size_t index) {
        m_failure = Failure{reason, index};
        return Outcome::Failed;
    }

    // White space and complete comments; an unterminated block comment is not skipped.
    void SkipSpace(std::size_t& p) const {
        for (;;) {
            if (p < m_text.size() && (m_text[p] == L' ' || m_text[p] == L'\t' || m_text[p] == L'\n' || m_text[p] == L'\r')) {
                ++p;
            } else if (StartsWith(p, L"//")) {
                const std::size_t eol = m_text.find(L'\n', p + 2);
                p = (eol == std::wstring_view::npos) ? m_text.size() : eol + 1;
            } else if (StartsWith(p, L"/*")) {
                const std::size_t close = m_text.find(L"*/", p + 2);
                if (close == std::wstring_view::npos) return;
                p = close + 2;
            } else {
                return;
            }
        }
    }

    // p stands after white space; on a match it moves past the value.
    Outcome Value(std::size_t& p, int depth) {
        if (p >= m_text.size()) return Outcome::NoMatch;
        const wchar_t c = m_text[p];
        if (c == L'"') return String(p) ? Outcome::Matched : Outcome::NoMatch;
        if (c == L'{') return Object(p, depth + 1);
        if (c == L'[') return Array(p, depth + 1);
        if (c == L'-' || IsDigit(c)) return Number(p) ? Outcome::Matched : Outcome::NoMatch;
        // Nothing checks what follows a literal: in [nullx] the match ends before the x, and Array
        // then reports "not an array" at index 5.
        for (const std::wstring_view literal : {std::wstring_view(L"true"), std::wstring_view(L"false"),
                                                std::wstring_view(L"null")}) {
            if (StartsWith(p, literal)) {
                p += literal.size();
                return Outcome::Matched;
            }
        }
        return Outcome::NoMatch;
    }

    bool HexUnit(std::size_t q, unsigned& unit) const {
        if (q + 4 > m_text.size()) return false;
        unit = 0;
        for (std::size_t k = q; k < q + 4; ++k) {
            const wchar_t c = m_text[k];
            if (!IsHexDigit(c)) return false;
            // Setting bit 0x20 turns an upper-case letter into its lower-case form, so F is read
            // as f and counts as 15.
            unit = unit * 16 + static_cast<unsigned>(IsDigit(c) ? c - L'0' : (c | 0x20) - L'a' + 10);
        }
        return true;
    }

    bool String(std::size_t& p) const {
        std::size_t q = p + 1;
        while (q < m_text.size()) {
            const wchar_t c = m_text[q];
            if (c == L'"') {
                p = q + 1;
                return true;
            }
            // The cast to unsigned turns a negative wchar_t into a large value, so only the units
            // 0 to 0x1F are refused as raw control characters.
            if (static_cast<unsigned long>(c) < 0x20) return false;
            if (c != L'\\') {
                ++q;
                continue;
            }
            if (q + 1 >= m_text.size()) return false;
            const wchar_t e = m_text[q + 1];
            if (std::wstring_view(L"\"\\/bfnrt").find(e) != std::wstring_view::npos) {
                q += 2;
                continue;
            }
            unsigned unit = 0;
            if (e != L'u' || !HexUnit(q + 2, unit)) return false;
            // Any unit, a lone surrogate too: the reader keeps those as they are.
            q += 6;
        }
        return false;
    }

    // The longest well-formed number at p (at least an optional "-" and one digit).
    bool Number(std::size_t& p) const {
        std::size_t q = p;
        if (At(q, L'-')) ++q;
        // A leading zero stands alone: 01 matches only its 0, and the 1 is left for the caller to
        // find.
        if (At(q, L'0')) {
            ++q;
        } else if (q < m_text.size() && IsDigit(m_text[q])) {
            while (q < m_text.size() && IsDigit(m_text[q])) ++q;
        } else {
            return false;
        }
        // A fraction or an exponent counts only with a digit after its mark. In [1.x] the number
        // is just 1, and the array is then reported at the dot, index 2.
        if (At(q, L'.') && q + 1 < m_text.size() && IsDigit(m_text[q + 1])) {
            q += 1;
            while (q < m_text.size() && IsDigit(m_text[q])) ++q;
        }
        if (At(q, L'e') || At(q, L'E')) {
            std::size_t e = q + 1;
            if (At(e, L'+') || At(e, L'-')) ++e;
            if (e < m_text.size() && IsDigit(m_text[e])) {
                while (e < m_text.size() && IsDigit(m_text[e])) ++e;
                q = e;
            }
        }
        p = q;
        return true;
    }

    bool Key(std::size_t& p) const { return At(p, L'"') && String(p); }

    Outcome Object(std::size_t& p, int depth) {
        // The outermost container has depth 1, so a maxDepth of 128 lets 128 nested levels through
        // and stops at the next.
        if (depth > m_maxDepth) return Outcome::TooDeep;
        std::size_t q = p + 1;
        SkipSpace(q);
        if (Key(q)) {
            for (;;) {
                SkipSpace(q);
                if (!At(q, L':')) return Fail(c_noColon, q);
                ++q;
                SkipSpace(q);
                const Outcome value = Value(q, depth);
                // Past the colon a value is required, so {"a":} gives "not a value" at index 5.
                if (value == Outcome::NoMatch) return Fail(c_notValue, q);
                if (value != Outcome::Matched) return value;
                // A "," only belongs to the members when a further key follows it.
                std::size_t next = q;
                SkipSpace(next);
                if (!At(next, L',')) break;
                ++next;
                SkipSpace(next);
                // Without a further key q still stands behind the last complete value, so {"a":1,}
                // gives "not an object" at index 6, the comma, and not at the brace.
                if (!Key(next)) break;
                q = next;
            }
        }
        SkipSpace(q);
        if (!At(q, L'}')) return Fail(c_notObject, q);
        p = q + 1;
        return Outcome::Matched;
    }

    Outcome Array(std::size_t& p, int depth) {
        if (depth > m_maxDepth) return Outcome::TooDeep;
        std::size_t q = p + 1;
        SkipSpace(q);
        Outcome element = Value(q, depth);
        // NoMatch on the first element is no error yet: the bracket check at the end accepts []
        // and reports [x] at index 1.
        if (element == Outcome::Failed || element == Outcome::TooDeep) return element;
        while (element == Outcome::Matched) {
            // A "," only belongs to the elements when a further value follows it.
            std::size_t next = q;
            SkipSpace(next);
            if (!At(next, L',')) break;
            ++next;
            SkipSpace(next);
            element = Value(next, depth);
            if (element == Outcome::Failed || element == Outcome::TooDeep) return element;
            // q moves only with a matched element, so [1,] gives "not an array" at index 2, the
            // comma.
            if (element == Outcome::Matched) q = next;
        }
        SkipSpace(q);
        if (!At(q, L']')) return Fail(c_notArray, q);
        p = q + 1;
        return Outcome::Matched;
    }

    const std::wstring_view m_text;
    const int m_maxDepth;
    Failure m_failure{};
};

// Units that the conversion leaves out must count 0 here, or the byte count would run ahead and
// the index found would be too early.
std::size_t Utf8Length(char32_t c) {
    if (c < 0x80) return 1;
    if (c < 0x800) return 2;
    if (c >= 0xD800 && c <= 0xDFFF) return 0;  // dropped by the conversion
    if (c < 0x10000) return 3;
    if (c <= 0x10FFFF) return 4;
    return 0;
}

}  // namespace

std::optional<Failure> Locate(std::wstring_view text, int maxDepth) { return Scanner(text, maxDepth).Run(); }

Position PositionOf(std::wstring_view text, std::size_t index) {
    Position pos{1, 1};
    for (std::size_t k = 0; k < index && k < text.size(); ++k) {
        const wchar_t c = text[k];
        if (c == L'\n' || (c == L'\r' && (k + 1 >= text.size() || text[k + 1] != L'\n'))) {
            ++pos.line;
            pos.column = 1;
        } else if (c == L'\r') {
            // the LF that follows ends the line
        } else if (c == L'\t') {
            // From column 1 this adds 4 and from column 3 it adds 2; both lead to column 5.
            pos.column += 4 - (pos.column - 1) % 4;
        } else {
            // A surrogate pair held as two units adds 1 for each, so both forms of a character
            // give the same column.
            pos.column += static_cast<char32_t>(c) > 0xFFFF ? 2 : 1;
        }
    }
    return pos;
}

std::size_t IndexOfUtf8Offset(std::wstring_view text, std::size_t byteOffset) {
    std::size_t bytes = 0;
    std::size_t i = 0;
    // Whole characters are consumed, so an offset inside a character's bytes gives the index after
    // it. For é followed by 1, offsets 1 and 2 both give index 1.
    while (i < text.size() && bytes < byteOffset) {
        const char32_t c = static_cast<char32_t>(text[i]);
        const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() &&
                          static_cast<char32_t>(text[i + 1]) >= 0xDC00 && static_cast<char32_t>(text[i + 1]) <= 0xDFFF;
        // A pair has to be counted as a whole, since each half alone would count 0.
        bytes += pair ? 4 : Utf8Length(c);
        i += pair ? 2 : 1;
    }
    return i;
}

}  // namespace Utils::JsonSyntax
