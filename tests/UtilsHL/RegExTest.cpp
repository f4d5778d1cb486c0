/*
 * Pins how CreateRegEx builds boost expressions from narrow and wide patterns and what happens
 * when a pattern does not compile. Good patterns are checked by matching, bad ones by the text an
 * AssertionCatcher receives or, without a catcher, by the exit code and error output of the
 * process.
 */
#include <gtest/gtest.h>

#include <string>

#include "Support/AssertionCatcher.h"
#include "Platform/AbortProcess.h"
#include "UtilsHL/RegEx.h"

namespace {

TEST(CreateRegEx, DefaultsToCaseSensitivePerlSyntax) {
    const auto narrow = UtilsHL::CreateRegEx("^a\\d+(?:x|y)$");
    EXPECT_TRUE(boost::regex_match("a12x", narrow));
    EXPECT_FALSE(boost::regex_match("A12x", narrow));

    const auto wide = UtilsHL::CreateRegEx(std::wstring(L"\\bcat\\b"));
    EXPECT_TRUE(boost::regex_search(std::wstring(L"a cat sat"), wide));
    EXPECT_FALSE(boost::regex_search(std::wstring(L"a Cat sat"), wide));
}

TEST(CreateRegEx, FlagsReachTheCompilation) {
    const auto wide = UtilsHL::CreateRegEx(L"log_\\d+\\.txt", boost::regex::icase);
    EXPECT_TRUE(boost::regex_match(std::wstring(L"LOG_12.TXT"), wide));
    const auto fromString = UtilsHL::CreateRegEx(std::wstring(L"log_\\d+\\.txt"), boost::regex::icase);
    EXPECT_TRUE(boost::regex_match(std::wstring(L"Log_7.Txt"), fromString));
}

TEST(CreateRegEx, StringAndPointerFormsGiveTheSameExpression) {
    const std::string pattern = "(\\w+)@(\\w+)";
    EXPECT_EQ(UtilsHL::CreateRegEx(pattern), UtilsHL::CreateRegEx(pattern.c_str()));
    const std::wstring wpattern = L"[a-z]{2,3}";
    EXPECT_EQ(UtilsHL::CreateRegEx(wpattern, boost::regex::icase),
              UtilsHL::CreateRegEx(wpattern.c_str(), boost::regex::icase));
}

TEST(CreateRegEx, ABadPatternStopsWithItsTextCodeAndPosition) {
    Testing::AssertionCatcher catcher;
    struct Case {
        std::wstring pattern;
        std::wstring text;
    };
    // boost's codes: 8 = unmatched parenthesis, 7 = unmatched bracket, 13 = nothing to repeat.
    const Case cases[] = {
        {L"(abc", L"Incorrect regex '(abc' code '8' pos '4'"},
        {L"a[b", L"Incorrect regex 'a[b' code '7' pos '3'"},
        {L"*x", L"Incorrect regex '*x' code '13' pos '0'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(catcher.Catch([&] { UtilsHL::CreateRegEx(c.pattern); }), c.text) << c.pattern;
    }
    // The last two bytes are one character in UTF-8: the message shows it as one, but the position
    // counts bytes, 3 + 2 = 5.
    EXPECT_EQ(catcher.Catch([] { UtilsHL::CreateRegEx("x(y\xc3\xa9"); }), L"Incorrect regex 'x(y\u00e9' code '8' pos '5'");
}

TEST(CreateRegExDeathTest, ABadPatternEndsTheProcess) {
    // The last argument is itself a regular expression, searched for in the child's error output,
    // hence the escaped parenthesis.
    EXPECT_EXIT(UtilsHL::CreateRegEx(std::string("(abc")), testing::ExitedWithCode(Platform::c_fatalExitCode),
                "Incorrect regex '\\(abc' code '8' pos '4'");
}

}  // namespace
