// Built-in check of log message trimming: head and tail in UTF-16 units, surrogate pairs
// kept whole, texts left alone where the marker would not make them shorter; both the
// copying and the in-place form.

#include <string>

#include <fmt/xchar.h>

#include "ESS/Raise.h"
#include "ObLogV2/MsgTrimmer/LogMsgTrimmer.h"
#include "TestFw2/Check.h"
#include "Tests/UtilsTests/UtilsTestsGroup.h"

namespace {

// The cut count of a marker replaced by "XX", so expectations need not know it.
std::wstring ReplaceCount(const std::wstring& str) {
    const std::wstring mark = L"<-Cut ";
    std::size_t pos = str.find(mark);
    if (pos != std::wstring::npos) pos += mark.size();
    TUT_ASSERT(pos < str.size());
    std::wstring out = str;
    out.replace(pos, 2, L"XX");
    return out;
}

bool Equal(const std::wstring& result, const std::wstring& expected) {
    if (result.empty() && expected.empty()) return true;
    if (expected.find(L"XX") != std::wstring::npos) return ReplaceCount(result) == expected;
    return result == expected;
}

void Test(const std::wstring& input, std::size_t head, std::size_t tail, const std::wstring& expResult) {
    std::wstring s = input;
    std::wstring res;
    const ObLogV2::TrimmLogMsgParam param{head, tail};
    ObLogV2::TrimmLogMsg(s, res, param);
    if (!Equal(res, expResult)) {
        ESS::Throw<ESS::TutException>(ESS_LOCATION, fmt::format(L"ResSize:{}, ExpSize:{}, res:{} exp:{}", res.size(),
                                                                expResult.size(), res, expResult));
    }
    ObLogV2::TrimmLogMsg(s, param);
    TUT_ASSERT(Equal(s, expResult));
}

}  // namespace

namespace UtilsTests {

void LogMsgTrimmerTest() {
    const std::wstring D = L"0123456789";
    const std::wstring D9 = L"012345678";
    const std::wstring P = L"\U000102A8";  // the UTF-16 units 0xD800 0xDEA8
    const std::wstring MX = L"\n<-Cut XX symbols->\n";
    auto stars = [](std::size_t n) { return std::wstring(n, L'*'); };

    Test(L"", 0, 0, L"");
    Test(L"", 1, 1, L"");
    Test(D9 + P + stars(25) + D, 10, 10, D9 + P + MX + D);
    Test(D + stars(24) + P + D, 0, 10, MX + D);
    Test(D9 + P + stars(25) + D, 10, 0, D9 + P + MX);

    const std::wstring small = L"0123456789********0123456789";
    Test(small, 10, 10, small);
    Test(small, 20, 0, small);
    Test(small, 0, 20, small);

    const std::wstring markerLike = L"0123456789*<-Cut -- symbols->*0123456789";
    Test(markerLike, 10, 10, markerLike);
    Test(markerLike, 20, 0, markerLike);
    Test(markerLike, 0, 20, markerLike);

    Test(stars(55), 5, 0, L"*****\n<-Cut 50 symbols->\n");
    Test(stars(55), 0, 5, L"\n<-Cut 50 symbols->\n*****");
    Test(stars(60), 5, 5, L"*****\n<-Cut 50 symbols->\n*****");
}

}  // namespace UtilsTests
