#include "ObLogV2/MsgTrimmer/LogMsgTrimmer.h"

#include <fmt/xchar.h>

#include <cstdint>

namespace ObLogV2 {

namespace {

// Wide strings hold UTF-32 here; the cut positions are counted in UTF-16 units. Every
// character counts (a malformed one as one unit), so that no character is lost or split.
std::size_t UnitsOf(wchar_t c) { return static_cast<std::uint32_t>(c) >= 0x10000 ? 2 : 1; }

std::size_t Utf16Units(const std::wstring& text) {
    std::size_t units = 0;
    for (wchar_t c : text) units += UnitsOf(c);
    return units;
}

bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The first character at or after the unit position pos; a character whose second unit is
// at pos (a pair that straddles it) is passed over, and so is a lone low surrogate at pos
// when more text follows, as a UTF-16 text would align the position (0 stays 0).
std::size_t AlignedChar(const std::wstring& text, std::size_t pos, std::size_t totalUnits, std::size_t& unitPos) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size() && units < pos) units += UnitsOf(text[i++]);
    if (pos != 0 && units == pos && i < text.size() && IsLowSurrogate(text[i]) && pos + 1 < totalUnits) units += UnitsOf(text[i++]);
    unitPos = units;
    return i;
}

}  // namespace

void TrimmLogMsg(const std::wstring& src, std::wstring& dst, const TrimmLogMsgParam& param) {
    const std::size_t n = Utf16Units(src);
    const std::size_t h = param.m_head;
    const std::size_t t = param.m_tail;
    if (n <= h || n - h <= t) {
        if (&src != &dst) dst = src;
        return;
    }

    std::size_t headEnd = 0;
    const std::size_t headChars = AlignedChar(src, h, n, headEnd);
    std::size_t tailStart = n;
    std::size_t tailChar = src.size();
    if (t != 0) tailChar = AlignedChar(src, n - t, n, tailStart);
    const std::size_t cut = tailStart - headEnd;

    const std::wstring marker = fmt::format(L"\n<-Cut {} symbols->\n", cut);
    if (marker.size() >= cut) {
        if (&src != &dst) dst = src;
        return;
    }

    if (&src == &dst) {
        dst.replace(headChars, tailChar - headChars, marker);
        return;
    }
    dst.clear();
    dst.reserve(headChars + marker.size() + (src.size() - tailChar));
    dst.append(src, 0, headChars);
    dst.append(marker);
    dst.append(src, tailChar, std::wstring::npos);
}

void TrimmLogMsg(std::wstring& text, const TrimmLogMsgParam& param) { TrimmLogMsg(text, text, param); }

}  // namespace ObLogV2
