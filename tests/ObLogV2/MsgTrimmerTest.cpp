#include <gtest/gtest.h>

#include <string>

#include "ObLogV2/MsgTrimmer/LogMsgTrimmer.h"
#include "Utils/StringUtils.h"

namespace {

using ObLogV2::TrimmLogMsg;
using ObLogV2::TrimmLogMsgParam;

struct TrimCase {
    std::wstring input;
    std::size_t head;
    std::size_t tail;
    std::wstring expected;
};

std::wstring Stars(std::size_t n) { return std::wstring(n, L'*'); }
std::wstring Cut(std::size_t n) { return L"\n<-Cut " + std::to_wstring(n) + L" symbols->\n"; }

const std::wstring D = L"0123456789";
const std::wstring D9 = L"012345678";
const std::wstring P = L"\U000102A8";  // two UTF-16 units
const std::wstring E = L"\u00E9";      // one unit

TEST(LogMsgTrimmer, KeepsHeadAndTailInUtf16UnitsWithoutSplittingPairs) {
    const TrimCase cases[] = {
        {L"", 0, 0, L""},
        {L"", 1, 1, L""},
        {Stars(60), 5, 5, Stars(5) + Cut(50) + Stars(5)},
        {Stars(60), 0, 5, Cut(55) + Stars(5)},
        {Stars(60), 5, 0, Stars(5) + Cut(55)},
        {Stars(25), 0, 0, Cut(25)},
        {Stars(20), 0, 0, Stars(20)},  // the marker would be as long as the cut
        {Stars(21), 0, 0, Cut(21)},
        {D + Stars(8) + D, 10, 10, D + Stars(8) + D},  // a cut of 8 does not pay
        {D + Stars(8) + D, 20, 0, D + Stars(8) + D},
        {Stars(10), 10, 0, Stars(10)},
        // The head ends inside a pair: the pair stays in the head.
        {D9 + P + Stars(25) + D, 10, 10, D9 + P + Cut(25) + D},
        {D9 + P + Stars(25) + D, 10, 0, D9 + P + Cut(35)},
        // The tail starts inside a pair: the pair goes to the cut.
        {D + Stars(24) + P + D.substr(0, 9), 0, 10, Cut(36) + D.substr(0, 9)},
        // A pair right behind the tail start stays; pairs count two units each.
        {D + Stars(24) + P + D, 0, 10, Cut(36) + D},
        {P + P + P + Stars(30) + E + E, 3, 2, P + P + Cut(32) + E + E},
    };
    for (const TrimCase& c : cases) {
        const TrimmLogMsgParam param{c.head, c.tail};
        std::wstring separate = L"old content";
        TrimmLogMsg(c.input, separate, param);
        std::wstring inPlace = c.input;
        TrimmLogMsg(inPlace, param);
        EXPECT_EQ(separate, c.expected) << Utils::WideToUtf8(c.input) << " " << c.head << "/" << c.tail;
        EXPECT_EQ(inPlace, c.expected) << Utils::WideToUtf8(c.input) << " " << c.head << "/" << c.tail;
    }
}

TEST(LogMsgTrimmer, AMalformedCharacterIsKeptOrCutWholeLikeAnyOther) {
    const std::wstring lone(1, static_cast<wchar_t>(0xDC00));
    const std::wstring beyond(1, static_cast<wchar_t>(0x110000));
    std::wstring text = lone + Stars(30) + beyond;
    TrimmLogMsg(text, TrimmLogMsgParam{0, 2});
    // A head of 0 stays 0, so the lone low surrogate is cut; the value past U+10FFFF
    // counts as two units and stays whole.
    EXPECT_EQ(text, Cut(31) + beyond);
}

}  // namespace
