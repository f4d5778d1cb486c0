#include <gtest/gtest.h>

#include <boost/optional/optional_io.hpp>

#include <string>

#include "Utils/BadLexicalCast.h"
#include "Utils/BoolFromStr.h"
#include "Utils/StringUtils.h"

namespace {

TEST(BoolFromStr, OnlyTheTwelveTextsAreBooleans) {
    const std::pair<std::string, boost::optional<bool>> cases[] = {
        {"1", true},          {"T", true},      {"TRUE", true},   {"t", true},      {"true", true},
        {"True", true},       {"0", false},     {"F", false},     {"FALSE", false}, {"f", false},
        {"false", false},     {"False", false}, {"tRUE", boost::none}, {"yes", boost::none},
        {"on", boost::none},  {"2", boost::none}, {" true", boost::none}, {"true ", boost::none},
        {"", boost::none},    {std::string("1\0", 2), boost::none},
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
