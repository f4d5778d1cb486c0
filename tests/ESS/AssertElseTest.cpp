/*
 * Tests the soft assertion: a failed ESS_ASSERT_ELSE asks the installed hook whether it is fatal
 * and whether to report, and if it is not fatal hands false to the site, which can then take its
 * fallback. RecordingHook replaces the current hook for a scope and keeps what it was asked and
 * told. The tests without it see the default hook, under which a failure is a fatal assertion that
 * AssertionCatcher or a death test observes. The last test checks
 * ExceptionStackTraceScopedDisabler, whose state nests and belongs to a thread.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ESS/AssertElse.h"
#include "ESS/ExceptionStackTraceScopedDisabler.h"
#include "Platform/AbortProcess.h"
#include "Support/AssertionCatcher.h"
#include "Utils/StringUtils.h"

namespace {

using testing::HasSubstr;
using testing::StartsWith;

// A hook that records what it is asked and told, installed for its lifetime.
class RecordingHook : public ESS::AssertElse::IHook {
public:
    RecordingHook(bool fatal, bool report) : m_fatal(fatal), m_report(report) {
        // SetHook returns the hook it replaces; keeping it lets the destructor put it back, so
        // these objects must end in the reverse order of their creation.
        m_previous = ESS::AssertElse::SetHook(this);
    }
    ~RecordingHook() override { ESS::AssertElse::SetHook(m_previous); }

    bool IsFatal() override { return m_fatal; }
    bool ShouldReport(const ESS::CppLocation& location) override {
        // The line is stored whatever the answer is, so m_lines also shows failures that are not
        // reported.
        m_lines.push_back(location.Line());
        return m_report;
    }
    void PutInformation(const std::wstring& text) override { m_reports.push_back(text); }

    bool m_fatal;
    bool m_report;
    ESS::AssertElse::IHook* m_previous = nullptr;
    std::vector<int> m_lines;
    std::vector<std::wstring> m_reports;
};

// A check site with a fallback path.
int Checked(int value) {
    if (!ESS_ASSERT_ELSE(value > 0, "value must be positive")) return -1;
    return value * 2;
}

TEST(AssertElse, AHoldingConditionAsksNobody) {
    RecordingHook hook(true, true);
    EXPECT_EQ(Checked(4), 8);
    EXPECT_TRUE(hook.m_lines.empty());
}

TEST(AssertElse, TheDefaultHookMakesAFailedCheckAFatalAssertion) {
    ASSERT_EQ(&ESS::AssertElse::GetHook(), &ESS::AssertElse::GetHook());
    Testing::AssertionCatcher catcher;
    const ESS::CppLocation here("file.cpp", "void f()", 12);
    // Calling DoProcess directly gives a fixed condition, location and info, so the whole text can
    // be compared; through the macro the line number would move with the file.
    const auto text = catcher.Catch([&] { ESS::AssertElse::DoProcess("x == 1", here, "the info"); });
    EXPECT_EQ(text, L"Assertion 'x == 1' failed at 'file.cpp:12 in void f()'; info 'the info'");
    EXPECT_EQ(text, ESS::AssertElse::FailureText("x == 1", here, L"the info"));
}

TEST(AssertElseDeathTest, TheDefaultHookEndsTheProcess) {
    EXPECT_EXIT(Checked(0), testing::ExitedWithCode(Platform::c_fatalExitCode),
                "Assertion 'value > 0' failed at 'tests/ESS/AssertElseTest.cpp:[0-9]+ in int \\{anonymous\\}::Checked"
                "\\(int\\)'; info 'value must be positive'");
}

TEST(AssertElse, ANonFatalHookLetsTheSiteTakeItsFallback) {
    RecordingHook hook(false, false);
    EXPECT_EQ(&ESS::AssertElse::GetHook(), &hook);
    EXPECT_EQ(Checked(-3), -1);
    ASSERT_EQ(hook.m_lines.size(), 1u);
    EXPECT_GT(hook.m_lines[0], 0);
    EXPECT_TRUE(hook.m_reports.empty());
}

TEST(AssertElse, AReportCarriesTheFailureAndTheStack) {
    RecordingHook hook(false, true);
    bool infoAsked = false;
    const bool result = ESS::AssertElse::DoProcess("ready", ESS::CppLocation("a.cpp", "g", 7), [&] {
        infoAsked = true;
        return std::wstring(L"wide \u00e9 info");
    });
    EXPECT_FALSE(result);
    EXPECT_TRUE(infoAsked);
    ASSERT_EQ(hook.m_reports.size(), 1u);
    const std::string report = Utils::WideToUtf8(hook.m_reports[0]);
    // U+00E9 leaves the conversion as the two UTF-8 bytes C3 A9.
    EXPECT_THAT(report, StartsWith("Assertion 'ready' failed at 'a.cpp:7 in g'; info 'wide \xc3\xa9 info'; stack:\n"));
    // The stack must reach this test's own body, whose function name contains the test name.
    EXPECT_THAT(report, HasSubstr("AReportCarriesTheFailureAndTheStack"));
}

TEST(AssertElse, TheInfoMayBeAFunctionWithCommas) {
    RecordingHook hook(false, true);
    int a = 1, b = 2;  // not constants: the lambda must capture them
    // The preprocessor splits arguments at the commas in the capture list, since brackets do not
    // shield them as parentheses do; the macro has to join the pieces again.
    EXPECT_FALSE(ESS_ASSERT_ELSE(a > b, [a, b] { return std::to_wstring(a) + L" vs " + std::to_wstring(b); }));
    ASSERT_EQ(hook.m_reports.size(), 1u);
    EXPECT_THAT(Utils::WideToUtf8(hook.m_reports[0]), StartsWith("Assertion 'a > b' failed at '"));
    EXPECT_THAT(Utils::WideToUtf8(hook.m_reports[0]), HasSubstr("'; info '1 vs 2'; stack:\n"));
}

TEST(AssertElse, TheInfoIsBuiltOnlyForAFailure) {
    RecordingHook hook(false, false);
    int built = 0;
    ESS::AssertElse::DoProcess("c", ESS::CppLocation(), [&] {
        ++built;
        return std::wstring();
    });
    EXPECT_EQ(built, 0);  // neither fatal nor reported: no text needed
}

TEST(AssertElseDeathTest, AnExceptionInsideTheCheckHaltsTheProcess) {
    // The hook is not fatal, yet an info function that throws ends the process: the exception does
    // not reach the check site.
    EXPECT_EXIT(
        {
            RecordingHook hook(false, true);
            ESS::AssertElse::DoProcess("c", ESS::CppLocation(), []() -> std::wstring { throw std::runtime_error("info failed"); });
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode),
        "Halt on unexpected exception\nException type 'std::runtime_error' info 'info failed'");
}

TEST(AssertElse, TheDefaultHookHasNothingToReportTo) {
    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch([] { ESS::AssertElse::GetHook().PutInformation(L"x"); }), L"Unimplemented!");
}

TEST(ExceptionStackTraceScopedDisabler, NestsAndBelongsToItsThread) {
    EXPECT_FALSE(ESS::ExceptionStackTraceScopedDisabler::IsActive());
    {
        ESS::ExceptionStackTraceScopedDisabler outer;
        EXPECT_TRUE(ESS::ExceptionStackTraceScopedDisabler::IsActive());
        // Starts as true so that a false afterwards can come only from the other thread's answer.
        bool otherThread = true;
        std::thread([&] { otherThread = ESS::ExceptionStackTraceScopedDisabler::IsActive(); }).join();
        EXPECT_FALSE(otherThread);
        {
            ESS::ExceptionStackTraceScopedDisabler inner;
            EXPECT_TRUE(ESS::ExceptionStackTraceScopedDisabler::IsActive());
        }
        // The end of the inner object must not switch the state off while the outer one lives.
        EXPECT_TRUE(ESS::ExceptionStackTraceScopedDisabler::IsActive());
    }
    EXPECT_FALSE(ESS::ExceptionStackTraceScopedDisabler::IsActive());
}

}  // namespace
