#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "ESS/Raise.h"
#include "TestFw2/Check.h"
#include "Tests/iCoreTests/TestUtils.h"
#include "iCore/MsgObject.h"
#include "iCore/MsgThread.h"

namespace {

// The text of the self-check failure fn throws, or "<nothing thrown>".
std::wstring FailureText(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const ESS::TutException& e) {
        return e.Text();
    }
    return L"<nothing thrown>";
}

class Poster : public iCore::MsgObject {
public:
    explicit Poster(iCore::MsgThread& thread) : iCore::MsgObject(thread, NotOwned) {}
};

// A check failing inside a message does not stop the thread: the messages after it still
// run, the scenario ends normally, and the checking thread then sees the first failure.
TEST(FirstFailure, AFailureInAMessageIsRethrownOnTheCheckingThreadAfterTheScenario) {
    std::atomic<int> runsAfterFailure{0};
    bool scenarioFinished = false;
    const std::wstring text = FailureText([&] {
        iCoreTests::RunScenario([&](iCoreTests::FirstFailure& failure) {
            iCore::MsgThread thread("FirstFailureTest", Platform::Thread::Priority::Normal, false, true);
            failure.Watch(thread);
            thread.Run();
            Poster poster(thread);
            poster.PostLambda([] { TUT_ASSERT(1 + 1 == 3); });
            poster.PostLambda([] { TUT_ASSERT(2 + 2 == 5); });
            poster.PostLambda([&] { ++runsAfterFailure; });
            // Waits until the loop is idle with all three messages run and deleted: the object
            // may go only then. (The kept failure must not end this wait.)
            const iCoreTests::FirstFailure unrelated;
            EXPECT_TRUE(iCoreTests::PollUntil(
                [&] {
                    iCore::MsgThread::Stats stats;
                    return thread.GetStatsIfIdle(stats) && stats.msgProcessed >= 3;
                },
                unrelated, 10000, 1));
            EXPECT_EQ(runsAfterFailure.load(), 1);
            EXPECT_TRUE(failure.Failed());
            scenarioFinished = true;
        });
    });
    EXPECT_EQ(text, L"1 + 1 == 3");
    EXPECT_TRUE(scenarioFinished);
    EXPECT_EQ(runsAfterFailure.load(), 1);
}

TEST(FirstFailure, TheEarliestFailureWinsWhereverItWasRaised) {
    const std::wstring text = FailureText([] {
        iCoreTests::RunScenario([](iCoreTests::FirstFailure& failure) {
            std::thread([&] { failure.Guard([] { TUT_ASSERT(false && "other thread"); }); }).join();
            TUT_ASSERT(false && "checking thread");
        });
    });
    EXPECT_EQ(text, L"false && \"other thread\"");
    EXPECT_EQ(FailureText([] { iCoreTests::RunScenario([](iCoreTests::FirstFailure&) {}); }),
              L"<nothing thrown>");
}

// The count is over the thread's whole life; the thread's stop and the time limit end a
// wait whose count never comes.
TEST(WaitForMsgCount, ReturnsAtTheCountAndFailsOnAStoppedThreadOrAtTheLimit) {
    struct Case {
        const char* name;
        int count;
        bool stopFirst;
        const wchar_t* thrown;
    };
    const Case cases[] = {
        {"count reached", 2, false, L"<nothing thrown>"},
        {"count never reached", 10, false, L"0 && \"Timeout\""},
        {"thread stopped", 10, true, L"thread.IsRunning()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        iCore::MsgThread thread("WaitForMsgCount", Platform::Thread::Priority::Normal, true, true);
        {
            Poster poster(thread);
            poster.PostLambda([] {});
            poster.PostLambda([] {});
        }  // its destruction is processed there too: three messages in all
        if (c.stopFirst) thread.Wait(0, true);
        const iCoreTests::FirstFailure failure;
        EXPECT_EQ(FailureText([&] { iCoreTests::WaitForMsgCount(thread, c.count, 300, failure); }), c.thrown);
    }
}

// Nothing on the thread would end it after a failed start-up: the failure must reach the
// caller instead of a run that never returns.
TEST(RunUntilThreadEnds, AFailingStartUpReachesTheCaller) {
    iCoreTests::FirstFailure failure;
    const std::wstring text = FailureText([&] {
        iCoreTests::RunUntilThreadEnds(
            "BadStartUp", [](iCore::MsgThread&) { TUT_ASSERT(false && "start-up"); }, failure, 10000);
    });
    EXPECT_EQ(text, L"false && \"start-up\"");
    EXPECT_FALSE(failure.Failed());
}

class Process : public iCoreTests::TestProcess {
public:
    Process(std::int32_t limitMs, int doneAtCall, bool failOnTimeout)
        : TestProcess(limitMs), m_doneAtCall(doneAtCall), m_failOnTimeout(failOnTimeout) {}
    int m_calls = 0;

private:
    bool IsDone() override { return ++m_calls == m_doneAtCall; }
    bool FailOnTimeout() override { return m_failOnTimeout; }
    int m_doneAtCall;
    bool m_failOnTimeout;
};

TEST(TestProcess, EndsWhenDoneOrFailsAtTheLimitUnlessTheProcessSaysOtherwise) {
    struct Case {
        std::int32_t limitMs;
        int doneAtCall;
        bool failOnTimeout;
        const wchar_t* thrown;
    };
    const Case cases[] = {
        {0, 3, true, L"<nothing thrown>"},               // no limit: waits for IsDone
        {10000, 1, true, L"<nothing thrown>"},           // done at the first poll
        {100, -1, true, L"0 && \"Wait fail!\""},         // never done
        {100, -1, false, L"<nothing thrown>"},           // the process accepts the limit
    };
    for (const Case& c : cases) {
        Process process(c.limitMs, c.doneAtCall, c.failOnTimeout);
        EXPECT_EQ(FailureText([&] { process.Run(); }), c.thrown) << c.limitMs << " " << c.doneAtCall;
        if (c.doneAtCall > 0) {
            EXPECT_EQ(process.m_calls, c.doneAtCall);
        } else {
            EXPECT_GE(process.m_calls, 1);
        }
    }
}

}  // namespace
