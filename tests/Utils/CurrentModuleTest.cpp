#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cerrno>
#include <string>

#include "Utils/CurrentModule.h"

namespace {

void* BaseOfThisTestProgram() {
    Dl_info info{};
    EXPECT_NE(dladdr(reinterpret_cast<const void*>(&BaseOfThisTestProgram), &info), 0);
    return info.dli_fbase;
}

TEST(CurrentModule, IsTheModuleThatHoldsTheCode) {
    // The components are linked into the test program, so their module is the program.
    void* const module = ObSharedUtils::GetCurDllModule();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module, BaseOfThisTestProgram());
    EXPECT_EQ(ObSharedUtils::GetCurDllModule(), module);
    EXPECT_EQ(ObSharedUtils::GetCurDllModuleModern(), module);
    EXPECT_EQ(ObSharedUtils::GetCurDllModuleLegacy(), module);
}

class DebugOutputCapture : public ::testing::Test {
protected:
    void SetUp() override {
        ObSharedUtils::SetDebugOutputSink([this](const std::wstring& line) { m_lines += line; });
    }
    void TearDown() override { ObSharedUtils::SetDebugOutputSink({}); }
    std::wstring m_lines;
};

TEST_F(DebugOutputCapture, LastErrorTextAndReport) {
    EXPECT_EQ(ObSharedUtils::LastErrorInfo::FromCode(EACCES).ToString(), L"code: 13, msg: Permission denied");

    errno = ENOENT;
    ObSharedUtils::ReportLastError(L"OpenThing", L"open failed");
    EXPECT_EQ(m_lines, L"ObSharedUtils OpenThing: , err open failed, LastError code: 2, msg: No such file or directory\n");

    m_lines.clear();
    ObSharedUtils::DebugOutput(L"Fn", L"text");
    EXPECT_EQ(m_lines, L"ObSharedUtils Fn: text\n");
}

TEST(CurrentModule, UnknownErrorCodeStillHasAText) {
    const auto info = ObSharedUtils::LastErrorInfo::FromCode(999999);
    EXPECT_EQ(info.m_code, 999999u);
    EXPECT_FALSE(info.m_msg.empty());
}

}  // namespace
