/*
 * Covers the parser for "key=value; key=value" texts and the typed lookup in the resulting map.
 * Parsing throws on malformed text, whereas a lookup returns an empty optional for a missing key
 * or a bad value. With the assert flag set, a bad value stops with an assertion instead, but a
 * missing key still does not.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ESS/Exceptions.h"
#include "Support/AssertionCatcher.h"
#include "Utils/OptionsMap.h"

namespace {

using Utils::OptionsMap;

OptionsMap Parse(const std::string& text) { return Utils::ParseOptionsMapCont<OptionsMap>(text); }

// Returns the exception text, or a marker that matches no expected message when parsing succeeds.
std::wstring ParseError(const std::string& text) {
    try {
        Parse(text);
    } catch (const ESS::Exception& e) {
        return e.Text();
    }
    return L"<no exception>";
}

// Pairs are split at the first '=', so "c = x = y" gives key "c" and value "x = y". An empty key
// or value is accepted, and keys differ by case.
TEST(OptionsMap, PairsAreTrimmedAndEmptyPiecesSkipped) {
    const std::pair<std::string, OptionsMap> cases[] = {
        {" a = 1 ;b=2;; c = x = y ; ", {{"a", "1"}, {"b", "2"}, {"c", "x = y"}}},
        {"=v", {{"", "v"}}},
        {"k=", {{"k", ""}}},
        {"A=1;a=2", {{"A", "1"}, {"a", "2"}}},
        {"", {}},
        {" ; ;;\t; ", {}},
        // The white space of the default locale, not only blanks and tabs.
        {"\va\f=\r1\n", {{"a", "1"}}},
        {"dropAfterSec = 10; dropWholePack = true", {{"dropAfterSec", "10"}, {"dropWholePack", "true"}}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(Parse(text), expected) << text;
}

TEST(OptionsMap, MalformedTextsThrowAndReturnNothing) {
    EXPECT_EQ(ParseError("a=1; a=2"), L"Duplicate key 'a'");
    EXPECT_EQ(ParseError("a=1; b"), L"Can't find '=' in b");
    EXPECT_EQ(ParseError("a=1;  no equals here  ;c=3"), L"Can't find '=' in no equals here");
    // Keys are compared after trimming, so " " and "" are the same empty key and the second pair
    // is a duplicate.
    EXPECT_EQ(ParseError(" =1; = 2"), L"Duplicate key ''");
}

TEST(OptionsMap, ExtractConvertsIntegersAndBooleans) {
    const OptionsMap map = Parse("i=15; n=-10; x=x; big=2147483648; b=True; f=f; yes=yes; e=");
    EXPECT_EQ(Utils::Extract<int>(map, "i", false), 15);
    EXPECT_EQ(Utils::Extract<int>(map, "n", true), -10);
    EXPECT_EQ(Utils::Extract<int>(map, "x", false), std::nullopt);
    // 2147483648 is one above INT_MAX, so it is rejected rather than wrapped.
    EXPECT_EQ(Utils::Extract<int>(map, "big", false), std::nullopt);
    EXPECT_EQ(Utils::Extract<int>(map, "e", false), std::nullopt);
    EXPECT_EQ(Utils::Extract<bool>(map, "b", true), true);
    EXPECT_EQ(Utils::Extract<bool>(map, "f", false), false);
    EXPECT_EQ(Utils::Extract<bool>(map, "yes", false), std::nullopt);
    EXPECT_EQ(Utils::Extract<bool>(map, "i", false), std::nullopt);
}

TEST(OptionsMap, AMissingKeyIsEmptyEvenWhenAsserting) {
    const OptionsMap map = Parse("a=1");
    Testing::AssertionCatcher catcher;
    // The inner check looks at the lookup's result, the outer one at the catcher, which returns an
    // empty optional when nothing asserted. Key "A" is missing because the map holds "a".
    EXPECT_EQ(catcher.Catch([&] { EXPECT_EQ(Utils::Extract<int>(map, "A", true), std::nullopt); }), std::nullopt);
    EXPECT_EQ(catcher.Catch([&] { EXPECT_EQ(Utils::Extract<bool>(map, "b", true), std::nullopt); }), std::nullopt);
}

TEST(OptionsMap, ABadValueWithAssertOnErrorStopsWithTheKeyAndTheReason) {
    const OptionsMap map = Parse("count=x; flag=yes");
    Testing::AssertionCatcher catcher;
    const std::optional<std::wstring> intText = catcher.Catch([&] { Utils::Extract<int>(map, "count", true); });
    ASSERT_TRUE(intText.has_value());
    // A search with rfind from position 0 can match at the start only, so this tests a prefix. The
    // rest of the message is left open except for the quoted value.
    EXPECT_EQ(intText->rfind(L"Exception for value 'count' Can't cast", 0), 0u) << *intText;
    EXPECT_NE(intText->find(L"'x'"), std::wstring::npos) << *intText;

    const std::optional<std::wstring> boolText = catcher.Catch([&] { Utils::Extract<bool>(map, "flag", true); });
    ASSERT_TRUE(boolText.has_value());
    EXPECT_EQ(boolText->rfind(L"Exception for value 'flag' ", 0), 0u) << *boolText;
}

}  // namespace
