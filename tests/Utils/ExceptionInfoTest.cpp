#include <gtest/gtest.h>

#include <stdexcept>

#include "ESS/Exceptions.h"
#include "Utils/ExceptionInfo.h"

namespace {

TEST(ExceptionInfo, TheDescriptionHasAPartPerFilledField) {
    struct Case {
        std::wstring sys;
        std::string stack, type;
        std::wstring info;
        std::wstring expected;
    };
    const std::string runtimeError = typeid(std::runtime_error).name();
    const Case cases[] = {
        {L"", "", "", L"", L""},
        {L"Windows Exception X at Y", "", "", L"", L"Windows Exception X at Y; "},
        {L"", "", "", L"text", L"Exception type [no type information] info 'text'"},
        {L"", "", runtimeError, L"", L"Exception type 'std::runtime_error' info [no info]"},
        {L"", "f1\nf2", runtimeError, L"x", L"Exception type 'std::runtime_error' info 'x'\n * stack trace * \nf1\nf2"},
        {L"sys", "s", "", L"", L"sys; \n * stack trace * \ns"},
    };
    for (const Case& c : cases) {
        Utils::ExceptionInfo info;
        info.m_sysDescription = c.sys;
        info.m_stackText = c.stack;
        info.m_typeName = c.type;
        info.m_infoText = c.info;
        info.m_messageText = L"never shown";
        EXPECT_EQ(info.ToString(), c.expected);
    }
}

TEST(ExceptionInfo, IsFilledFromStandardAndOwnExceptions) {
    const Utils::ExceptionInfo standard(std::runtime_error("x"));
    EXPECT_EQ(standard.ToString(), L"Exception type 'std::runtime_error' info 'x'");
    EXPECT_EQ(standard.m_messageText, L"x");

    const Utils::ExceptionInfo empty(std::runtime_error(""));
    EXPECT_EQ(empty.ToString(), L"Exception type 'std::runtime_error' info [no info]");

    const ESS::Exception own(L"msg", ESS::CppLocation());
    const Utils::ExceptionInfo fromOwn(own);
    EXPECT_EQ(fromOwn.m_infoText, own.ToString());
    EXPECT_EQ(fromOwn.m_messageText, L"msg");
    EXPECT_EQ(fromOwn.ToString(), L"Exception type 'ESS::Exception' info '" + own.ToString() + L"'");
}

}  // namespace
