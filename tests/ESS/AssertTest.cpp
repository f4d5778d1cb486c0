/*
 * Tests the hard assertion and the chain of exception hooks that a raised ESS exception passes on
 * its way to the caller. Hooks register on construction, unregister on destruction and are called
 * newest first. A hook may stop the chain or, as the one in AssertionCatcher does, turn a would-be
 * fatal assertion into something the test can catch and read. Death tests cover the path without
 * such a hook, where the process prints its report and exits.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/assert.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ESS/Assert.h"
#include "ESS/ExceptionHook.h"
#include "ESS/Raise.h"
#include "Platform/AbortProcess.h"
#include "Support/AssertionCatcher.h"
#include "Utils/ExceptionInfo.h"

namespace {

using testing::HasSubstr;

// Records its name into a shared journal whenever it is called.
class JournalHook : public ESS::ExceptionHook {
public:
    // Keeps a reference to the journal, so the vector must be declared before the hook and outlive
    // it.
    JournalHook(std::vector<std::string>& journal, std::string name, std::function<void()> action = {})
        : m_journal(journal), m_name(std::move(name)), m_action(std::move(action)) {}
    void Hook(const ESS::BaseException*) override {
        m_journal.push_back(m_name);
        // The name is already in the journal when the action throws, so a hook that breaks the
        // chain is still seen.
        if (m_action) m_action();
    }

private:
    std::vector<std::string>& m_journal;
    std::string m_name;
    std::function<void()> m_action;
};

TEST(ExceptionHooks, AreCalledNewestFirst) {
    std::vector<std::string> journal;
    JournalHook a(journal, "A");
    JournalHook b(journal, "B");
    EXPECT_THROW(ESS_THROW(ESS::Exception, "x"), ESS::Exception);
    EXPECT_EQ(journal, (std::vector<std::string>{"B", "A"}));
}

TEST(ExceptionHooks, BreakHookChainSkipsOlderHooksAndTheExceptionGoesOn) {
    std::vector<std::string> journal;
    JournalHook a(journal, "A");
    // B is newer and runs first; BreakHookChain ends the walk before A but goes no further, and
    // the caller still receives ESS::Exception.
    JournalHook b(journal, "B", [] { throw ESS::BreakHookChain(); });
    EXPECT_THROW(ESS_THROW(ESS::Exception, "x"), ESS::Exception);
    EXPECT_EQ(journal, (std::vector<std::string>{"B"}));
}

TEST(ExceptionHooks, HookRethrowBringsAnAssertionBackAndFreesTheLock) {
    Testing::AssertionCatcher catcher;
    const int one = 1;
    EXPECT_EQ(catcher.Catch([&] { ESS_ASSERT(one == 2 && "Invalid key"); }), L"one == 2 && \"Invalid key\"");
    EXPECT_EQ(catcher.Count(), 1);

    // Another thread can go through the assertion path next (with a catcher of its own: the
    // rethrowing hook serves only the thread that created it).
    auto other = std::async(std::launch::async, [] {
        Testing::AssertionCatcher otherCatcher;
        return otherCatcher.Catch([] { ESS_ASSERT(false); });
    });
    // A lock still held from the first assertion would block the other thread, and the wait would
    // time out instead of being ready.
    ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(other.get(), L"false");
}

TEST(ExceptionHooks, MisuseIsRefusedWithTheTextsOfTheChecks) {
    Testing::AssertionCatcher catcher;
    std::vector<std::string> journal;
    JournalHook hook(journal, "H");

    // The constructor has registered this hook already, so a second registration is a duplicate.
    EXPECT_EQ(catcher.Catch([&] { ESS::RegisterHook(&hook); }), L"p == m_list.end()");
    EXPECT_EQ(catcher.Catch([] { ESS::RegisterHook(nullptr); }), L"pHook");
    EXPECT_EQ(catcher.Catch([] { ESS::UnregisterHook(nullptr); }), L"pHook");
    EXPECT_EQ(catcher.Catch([] { ESS::ProcessHook(nullptr); }), L"pE");

    ESS::UnregisterHook(&hook);
    EXPECT_EQ(catcher.Catch([&] { ESS::UnregisterHook(&hook); }), L"p != m_list.end()");
    // Puts the hook back on the list, or its destructor would fail the check just provoked.
    ESS::RegisterHook(&hook);  // the destructor unregisters it again
}

TEST(ExceptionHooks, AnOrdinaryExceptionFromAHookIsAnAssertion) {
    Testing::AssertionCatcher catcher;
    std::vector<std::string> journal;
    JournalHook failing(journal, "F");
    struct Thrower : ESS::ExceptionHook {
        void Hook(const ESS::BaseException* e) override {
            // Throws for the text "x" alone: the failure is raised as an assertion that passes the
            // hooks too, and throwing again there would keep the catcher from seeing it.
            if (e->Text() == L"x") throw std::runtime_error("boom");
        }
    } thrower;
    EXPECT_EQ(catcher.Catch([] { ESS_THROW(ESS::Exception, "x"); }), L"Exception in exception hook, aborted\nboom");
}

TEST(ExceptionHooksDeathTest, AHookThatKeepsThrowingEndsTheProcessInsteadOfLooping) {
    EXPECT_EXIT(
        {
            struct Thrower : ESS::ExceptionHook {
                // Throws for whatever it is given, the resulting assertion included, so the
                // process must end rather than call the hook forever.
                void Hook(const ESS::BaseException*) override { throw 42; }
            } thrower;
            ESS_THROW(ESS::Exception, "x");
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode), "Exception in exception hook, aborted");
}

TEST(AssertionDeathTest, PrintsAbortedWithTimeAndTheFullTextAndExitsWithAFailureCode) {
    EXPECT_EXIT(
        {
            const int x = 0;
            ESS_ASSERT(x == 1);
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode),
        "^\n\nAborted! [0-9]{4}-[A-Z][a-z]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\n"
        "Exception \n>>>\nx == 1\n<<<\n"
        "ESS::Assertion in thread main \\([0-9]+\\) @ tests/ESS/AssertTest.cpp:[0-9]+ in .*TestBody");
}

TEST(AssertionDeathTest, AnEmptyConditionTextOmitsTheQuotedBlock) {
    // With no text, the class name follows "Exception " directly, without the >>> and <<< lines.
    EXPECT_EXIT(ESS::DoAssert(std::wstring(), ESS_LOCATION, true), testing::ExitedWithCode(Platform::c_fatalExitCode),
                "\nException ESS::Assertion in thread main");
}

TEST(Assertions, BoostAssertionsReachTheSamePath) {
    Testing::AssertionCatcher catcher;
    const int n = 3;
    EXPECT_EQ(catcher.Catch([&] { BOOST_ASSERT(n < 0); }), L"n < 0");
    // The message is quoted and joined to the condition with &&, the same form as a condition
    // written that way by hand.
    EXPECT_EQ(catcher.Catch([&] { BOOST_ASSERT_MSG(n < 0, "negative"); }), L"n < 0 && \"negative\"");
}

TEST(Assertions, CallsOfEmptyFunctionsAreTheBadFunctionCallAssertion) {
    Testing::AssertionCatcher catcher;
    std::function<int(int)> empty;
    EXPECT_EQ(catcher.Catch([&] { ESS_CHECKED_CALL(empty, 1); }), L"boost::bad_function_call");
    EXPECT_EQ(catcher.Catch([] { ESS::ThrowExceptionHook(std::bad_function_call()); }), L"boost::bad_function_call");
    // nullopt means that no assertion was caught: an exception of another type is not turned into
    // one.
    EXPECT_EQ(catcher.Catch([] { ESS::ThrowExceptionHook(std::runtime_error("other")); }), std::nullopt);

    std::function<int(int)> twice = [](int v) { return 2 * v; };
    EXPECT_EQ(ESS_CHECKED_CALL(twice, 21), 42);
}

TEST(Assertions, HaltOnUnexpectedNamesTheLocationAndTheException) {
    Testing::AssertionCatcher catcher;
    const Utils::ExceptionInfo info(std::runtime_error("boom"));
    EXPECT_EQ(catcher.Catch([&] { ESS::HaltOnUnexpected(info, L"Platform::Thread"); }),
              L"Halt on unexpected exception at location Platform::Thread\n"
              L"Exception type 'std::runtime_error' info 'boom'\n");
    EXPECT_EQ(catcher.Catch([&] { ESS::HaltOnUnexpected(info, L""); }),
              L"Halt on unexpected exception\nException type 'std::runtime_error' info 'boom'\n");
}

}  // namespace
