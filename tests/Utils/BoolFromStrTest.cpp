#include <gtest/gtest.h>


#include <string>

#include "Utils/BadLexicalCast.h"
#include "Utils/BoolFromStr.h"
#include "Utils/StringUtils.h"

namespace {

TEST(BoolFromStr, OnlyTheTwelveTextsAreBooleans) {
    const std::pair<std::string, std::optional<bool>> cases[] = {
        {"1", true},          {"T", true},      {"TRUE", true},   {"t", true},      {"true", true},
        {"True", true},       {"0", false},     {"F", false},     {"FALSE", false}, {"f", false},
        {"false", false},     {"False", false}, {"tRUE", std::nullopt}, {"yes", std::nullopt},
        {"on", std::nullopt},  {"2", std::nullopt}, {" true", std::nullopt}, {"true ", std::nullopt},
        {"", std::nullopt},    {std::string("1\0", 2), std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(Utils::BoolFromStr(text), expected) << text;
        EXPECT_EQ(Utils::BoolFromStr(Utils::AnsiToWide(text)), expected) << text;
    }
}

TEST(BoolFromStr, TheThrowingFormNamesTheTextAndTheContext) {
    EXPECT_TRUE(Utils::BoolFromStrThrowable(L"True", L"k"));
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"k", L"Can't convert to bool '2' // k"},
        {L"", L"Can't convert to bool '2'"},
    };
    for (const auto& [context, message] : cases) {
        try {
            Utils::BoolFromStrThrowable(L"2", context);
            ADD_FAILURE() << "no exception";
        } catch (const BadLexicalCast& e) {
            EXPECT_EQ(e.Text(), message);
        }
    }
}

}  // namespace
