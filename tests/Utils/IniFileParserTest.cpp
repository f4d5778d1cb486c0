/*
 * Checks how IniFileParser::Parse splits lines into tokens under a Config that sets quote
 * character, unquoting and comment markers. Failures come back inside the ParseResult instead of
 * being thrown, so tests look at the result before they read Err. For successes, Entries flattens
 * the lines into strings that can be compared in one go.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Utils/IniFileParser.h"

namespace {

using Utils::IniFileParser;
using Tokens = std::vector<std::wstring>;

// Each entry as "index: token|token|...".
std::vector<std::wstring> Entries(const IniFileParser::ParseResult& res) {
    std::vector<std::wstring> out;
    for (const IniFileParser::Line& line : res.Val()) {
        // The index is the line's place in the input, so lines that left no entry show as gaps in
        // the numbers.
        std::wstring text = std::to_wstring(line.m_index) + L":";
        for (std::size_t i = 0; i < line.m_tokens.size(); ++i) text += (i == 0 ? L" " : L"|") + line.m_tokens[i];
        out.push_back(text);
    }
    return out;
}

TEST(IniFileParser, FailuresNameTheLineAndComeBackAsResults) {
    const IniFileParser::Config config;
    // A quote must open at the start of a token and close at the end of one: in 15 "16 17 it is
    // left open, in 15 16" 17 it sits at a token's end without a beginning. Indices are
    // zero-based, and the line is quoted with its leading blanks.
    const std::pair<std::vector<std::wstring>, std::wstring> cases[] = {
        {{L"a", L"*/"}, L"Cut comment error 'Can't close global comment' for line 1 '*/'"},
        {{L"x", L"  15 \" 17  "}, L"Unquote error for line 1 '  15 \" 17  '"},
        {{L"15 \"16 17"}, L"Unquote error for line 0 '15 \"16 17'"},
        {{L"15 16\" 17"}, L"Unquote error for line 0 '15 16\" 17'"},
        {{L"ok", L"", L"a \" b"}, L"Unquote error for line 2 'a \" b'"},
    };
    for (const auto& [lines, text] : cases) {
        const IniFileParser::ParseResult res = IniFileParser::Parse(config, lines);
        ASSERT_FALSE(res) << text;
        EXPECT_EQ(res.Err(), text);
        EXPECT_TRUE(res.Location().HasFile());
    }
}

TEST(IniFileParser, TokensAndTheirQuotes) {
    IniFileParser::Config config;
    EXPECT_EQ(Entries(IniFileParser::Parse(config, {})), std::vector<std::wstring>());
    // Tabs belong to tokens; quotes inside a quoted token stay.
    EXPECT_EQ(Entries(IniFileParser::Parse(config, {L"a\tb  c", L"\"x \"y\" z\""})),
              (std::vector<std::wstring>{L"0: a\tb|c", L"1: x \"y\" z"}));
    // A block comment still open at the end is no error.
    EXPECT_EQ(Entries(IniFileParser::Parse(config, {L"k v /* open", L"more"})), std::vector<std::wstring>{L"0: k|v"});

    // Without unquoting, an unpaired quote is no error and the quotes stay in the text. It still
    // groups: from "16 on, the blank no longer separates tokens.
    config.m_unquote = false;
    EXPECT_EQ(Entries(IniFileParser::Parse(config, {L"15 \"16 17", L"a\"b"})),
              (std::vector<std::wstring>{L"0: 15|\"16 17", L"1: a\"b"}));
}

TEST(IniFileParser, AnotherQuoteCharacterGroupsTokensToo) {
    IniFileParser::Config config;
    config.m_quote = L'\'';
    config.m_lineComment = L"#";
    // The # inside the quoted token starts no comment. The double quote is now an ordinary
    // character, so "x y" splits at its blank.
    EXPECT_EQ(Entries(IniFileParser::Parse(config, {L"a 'b c # d' e # gone", L"\"x y\""})),
              (std::vector<std::wstring>{L"0: a|b c # d|e", L"1: \"x|y\""}));
}

}  // namespace
