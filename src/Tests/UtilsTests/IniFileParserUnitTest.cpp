// The "IniFileParser" built-in self-check: the tokenizer, refused lines and a mixed file.

#include <string>
#include <vector>

#include "TestFw2/Check.h"
#include "Utils/ComparableT.h"
#include "Utils/IniFileParser.h"
#include "Utils/StringUtils.h"

namespace Utils {

namespace {

using Tokens = std::vector<std::wstring>;

// Tokens are ordered by their UTF-16 code units.
int CompareTokens(const std::wstring& a, const std::wstring& b) { return CompareToInt(WideToUtf16(a), WideToUtf16(b)); }

// The check's own comparisons: token lists element by element, lines by index, then tokens.
int CompareContToInt(const Tokens& a, const Tokens& b) { return Utils::CompareContToInt(a, b, CompareTokens); }

int CompareLines(const IniFileParser::Line& a, const IniFileParser::Line& b) {
    const int byIndex = CompareToInt(a.m_index, b.m_index);
    if (byIndex != 0) return byIndex;
    return CompareContToInt(a.m_tokens, b.m_tokens);
}

int CompareContToInt(const IniFileParser::Lines& a, const IniFileParser::Lines& b) {
    return Utils::CompareContToInt(a, b, CompareLines);
}

IniFileParser::Config TestConfig() {
    IniFileParser::Config config;
    config.m_lineComment = L"//";
    config.m_blockCommentBegin = L"/*";
    config.m_blockCommentEnd = L"*/";
    config.m_quote = L'"';
    config.m_unquote = true;
    return config;
}

}  // namespace

void IniFileParser::UnitTest() {
    struct SplitCase {
        std::wstring text;
        Tokens refRes;
    };
    // Quote marks stay in the tokens at this level. A quoted "1 22" comes back as one token with
    // both marks, and an unclosed quote runs to the end of the text, so the last token keeps its
    // trailing blank.
    const SplitCase splits[] = {
        {L"  1   2  ", {L"1", L"2"}},
        {L"1 22 333", {L"1", L"22", L"333"}},
        {L"   ", {}},
        {L"", {}},
        {L"1 22 ", {L"1", L"22"}},
        {L"\"1 22\"  3 \"4 ", {L"\"1 22\"", L"3", L"\"4 "}},
    };
    for (const SplitCase& c : splits) {
        const Tokens res = SplitTokens(c.text, L'"');
        const Tokens& refRes = c.refRes;
        TUT_ASSERT(CompareContToInt(res, refRes) == 0);
    }

    const IniFileParser::Config config = TestConfig();

    // A block end with no beginning, two quotes that are never closed, and a quote in the middle
    // of a token. Each line is parsed alone, so every one must be refused by itself.
    const std::wstring refused[] = {L"*/", L"15 \" 17", L"15 \"16 17", L"15 16\" 17"};
    for (const std::wstring& line : refused) {
        const ParseResult res = Parse(config, {line});
        TUT_ASSERT(!res);
    }

    const std::vector<std::wstring> lines = {
        L"// header ",
        L"a = b",
        L"",
        L"c 15 \"in // comment \"  63 // comment ",
        L"d     100 \" inside /*\" start /* boom ",
        L"booroom\"  // commented ",
        L"doom*/  ",
        L"zoo-o-o-m \"\" a \"0\"  ",
    };
    const Lines refRes = {
        {1, {L"a", L"=", L"b"}},
        {3, {L"c", L"15", L"in // comment ", L"63"}},
        {4, {L"d", L"100", L" inside /*", L"start"}},
        {7, {L"zoo-o-o-m", L"", L"a", L"0"}},
    };
    const ParseResult res = Parse(config, lines);
    // Has to hold before the next check dereferences res.
    TUT_ASSERT(res);
    TUT_ASSERT(CompareContToInt(*res, refRes) == 0);
}

}  // namespace Utils
