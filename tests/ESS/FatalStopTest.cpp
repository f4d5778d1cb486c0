/*
 * Tests how the process stops for good: AbortProcess, reached directly or through a failed
 * assertion, calls the exit observers with stage 0, prints the report to stderr, calls them again
 * with stage 1 and exits with the fatal code. The observers write markers with Say, so the order
 * of the steps can be read from the stderr of the death test's child process.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "ESS/Assert.h"
#include "Platform/AbortProcess.h"
#include "Platform/ExitObservers.h"

namespace {

// Flushes at once, so that the marker keeps its place among the report's lines and is not lost
// when the process ends.
void Say(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

TEST(FatalStop, TimeTextUsesEnglishMonthNames) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so 124 is 2024 and 2 is March.
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 3;
    t.tm_sec = 27;
    EXPECT_EQ(Platform::FormatAbortTime(t), "2024-Mar-05 14:03:27");
}

// The assertion's stack trace, when one was captured.
#define STACK_BLOCK "(\\* Stack trace \\*\n([^\n]*\n)*)?"

TEST(FatalStopDeathTest, ObserversHearStageZeroThenStageOneInSubscriptionOrder) {
    // Stage 0 comes before the report and stage 1 after it, and A, subscribed first, is heard
    // first both times. The brief text is the bare condition at either stage.
    EXPECT_EXIT(
        {
            auto a = Platform::AddExitObserver([](const Platform::ExitInformation& i) {
                Say(i.m_stage == 0 ? "A0\n" : "A1\n");
            });
            auto b = Platform::AddExitObserver([](const Platform::ExitInformation& i) {
                Say(i.m_stage == 0 ? "B0\n" : "B1\n");
                if (i.m_textBrief == L"cond") Say("brief ok\n");
            });
            ESS::DoAssert(std::wstring(L"cond"), ESS_LOCATION, true);
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode),
        "^A0\nB0\nbrief ok\n\n\nAborted! [^\n]+\nException \n>>>\ncond\n<<<\n[^\n]+\n" STACK_BLOCK "A1\nB1\nbrief ok\n$");
}

TEST(FatalStopDeathTest, AnEmptyTextIsReportedAsNoDescription) {
    // The empty text is already replaced at stage 0, while the brief text stays empty.
    EXPECT_EXIT(
        {
            auto a = Platform::AddExitObserver([](const Platform::ExitInformation& i) {
                if (i.m_stage == 0 && i.m_text == L"<no description>" && i.m_textBrief.empty()) Say("observer ok\n");
            });
            Platform::AbortProcess(L"", L"", nullptr);
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode), "^observer ok\n\n\nAborted! [^\n]+\n<no description>\n$");
}

TEST(FatalStopDeathTest, AnObserverThatFailsAgainEndsInRecursiveExitWithoutASecondStageOne) {
    EXPECT_EXIT(
        {
            auto a = Platform::AddExitObserver([](const Platform::ExitInformation& i) {
                Say(i.m_stage == 0 ? "stage 0\n" : "stage 1\n");
                // A string literal is never null, so ! makes the condition false. The failure
                // happens inside stage 1: its report is printed, but neither stage is announced
                // again, or the observer would fail without end.
                if (i.m_stage == 1) ESS_ASSERT(!"observer fails");
            });
            Platform::AbortProcess(L"first", L"first", nullptr);
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode),
        "^stage 0\n\n\nAborted! [^\n]+\nfirst\nstage 1\n\n\nAborted! [^\n]+\nException \n>>>\n!\"observer fails\"\n"
        "<<<\n[^\n]+\n" STACK_BLOCK "\nRecursive exit!\n$");
}

// A second stop hands over to the installed hook, told whether the first stop runs on
// another thread (and may still be writing its report), and then ends the process.
TEST(FatalStopDeathTest, ASecondStopRunsTheSecondStopHookBeforeTheProcessEnds) {
    const struct {
        const char* m_what;
        void (*m_secondStop)();  // called from the first stop's final notice
        const char* m_hookSays;
    } cases[] = {
        {"on another thread", [] { std::thread([] { Platform::AbortProcess(L"second", L"second", nullptr); }).join(); },
         "other thread"},
        {"on the same thread", [] { Platform::AbortProcess(L"second", L"second", nullptr); }, "same thread"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.m_what);
        EXPECT_EXIT(
            {
                Platform::SetSecondStopHook(
                    [](bool otherThread) { Say(otherThread ? "other thread\n" : "same thread\n"); });
                auto a = Platform::AddExitObserver([&c](const Platform::ExitInformation& i) {
                    // Stage 0 is skipped, so the second stop begins after the first report has
                    // been written.
                    if (i.m_stage != 1) return;
                    c.m_secondStop();
                    // Must not appear: the expected output ends with the hook's words, as the
                    // process ends inside the second stop.
                    Say("the second stop returned\n");
                });
                Platform::AbortProcess(L"first", L"first", nullptr);
            },
            testing::ExitedWithCode(Platform::c_fatalExitCode),
            std::string("\n\nAborted! [^\n]+\nsecond\n\nRecursive exit!\n") + c.m_hookSays + "\n$");
    }
}

}  // namespace
