/*
 * Tests the text and the extras an ESS exception carries: message, location, thread name, stack
 * trace and payload. ESS_THROW gets its trace from the policy behind the global
 * ESS::g_pExceptionStackTraceHook; FixedStackTrace and DeferredTracePolicy install themselves
 * there for a scope, the first with a ready text, the second with a source that is read later. The
 * remaining tests cover trait queries and two hook helpers, one that counts matching exceptions
 * and one that turns an assertion of its own thread into a catchable exception.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "ESS/ExceptionHook.h"
#include "ESS/Raise.h"
#include "Platform/AbortProcess.h"
#include "Platform/Thread.h"
#include "Platform/ThreadId.h"
#include "Utils/StringUtils.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// Installs a fixed stack-trace policy for the lifetime of the object.
class FixedStackTrace : public ESS::IExceptionStackTrace {
public:
    explicit FixedStackTrace(std::string text) : m_text(std::move(text)) { ESS::g_pExceptionStackTraceHook = this; }
    // Stores null, not the pointer found at construction, so two policies must not overlap in
    // time.
    ~FixedStackTrace() override { ESS::g_pExceptionStackTraceHook = nullptr; }
    Platform::StackTraceText StackTraceFor(const ESS::BaseException*) override { return m_text; }

private:
    std::string m_text;
};

// The thread text ends in a number known only at run time, so the expected strings are built from
// it instead of being literals.
std::wstring MainThreadText() { return Utils::AnsiToWide(Platform::CurrentThreadText()); }

TEST(ExceptionText, FollowsTheLayoutForEachCombinationOfParts) {
    const ESS::CppLocation here("src/X.cpp", "void X::F()", 12);
    struct Case {
        std::wstring text;
        ESS::CppLocation location;
        std::wstring expected;
    };
    const std::wstring thread = MainThreadText();
    // The location part is left out for a default CppLocation, while a null function name keeps "@
    // a.cpp:1 in " with nothing after it.
    const Case cases[] = {
        {L"hello", here, L"Exception \n>>>\nhello\n<<<\nESS::Exception in thread " + thread + L" @ src/X.cpp:12 in void X::F()"},
        {L"", here, L"Exception ESS::Exception in thread " + thread + L" @ src/X.cpp:12 in void X::F()"},
        {L"hello", ESS::CppLocation(), L"Exception \n>>>\nhello\n<<<\nESS::Exception in thread " + thread},
        {L"", ESS::CppLocation("a.cpp", nullptr, 1), L"Exception ESS::Exception in thread " + thread + L" @ a.cpp:1 in "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ESS::Exception(c.text, c.location).ToString(), c.expected);
    }
    EXPECT_THAT(Platform::CurrentThreadText(), testing::MatchesRegex("main \\([0-9]+\\)"));
}

TEST(ExceptionText, NamesTheThreadThatBuildsTheText) {
    const ESS::Exception e(L"t", ESS::CppLocation());
    std::wstring built;
    struct Builder : Platform::Thread {
        Builder(const ESS::Exception& e, std::wstring& out) : Thread("Builder"), m_e(e), m_out(out) {}
        // Joins here because run() uses members of this struct, which are gone once the destructor
        // has ended.
        ~Builder() { Join(); }
        void run() override { m_out = m_e.ToString(); }
        const ESS::Exception& m_e;
        std::wstring& m_out;
    };
    {
        // The enclosing block ends with the join, so built is complete before the checks below
        // read it.
        Builder builder(e, built);
        builder.start(Platform::Thread::Priority::Default);
    }
    EXPECT_THAT(Utils::WideToUtf8(built), testing::MatchesRegex(".*ESS::Exception in thread Builder/main \\([0-9]+\\)"));
    EXPECT_THAT(Utils::WideToUtf8(built), Not(HasSubstr("thread main")));
}

TEST(ExceptionText, CarriesTheStackTraceBlockUnlessThePolicyGivesNone) {
    {
        FixedStackTrace policy("frame-a\nframe-b");
        try {
            ESS_THROW(ESS::Exception, "with trace");
        } catch (const ESS::Exception& e) {
            EXPECT_THAT(Utils::WideToUtf8(e.ToString()), testing::EndsWith("\n* Stack trace *\nframe-a\nframe-b"));
        }
    }
    {
        // The first policy has left its block by now, so the two do not clash. An empty trace text
        // drops the whole block, its heading included.
        FixedStackTrace off("");
        try {
            ESS_THROW(ESS::Exception, "no trace");
        } catch (const ESS::Exception& e) {
            EXPECT_THAT(Utils::WideToUtf8(e.ToString()), Not(HasSubstr("Stack trace")));
        }
    }
}

TEST(ExceptionText, ACopyKeepsStackTracePayloadAndWhatText) {
    FixedStackTrace policy("frame");
    try {
        ESS_THROW_PAYLOAD(ESS::Exception, L"payload", ESS::Payload(42));
    } catch (const ESS::Exception& e) {
        // Taken before the copy is made, so that the comparison below shows the copy giving the
        // same text, trace included.
        const std::string what = e.what();
        const ESS::Exception copy(e);
        EXPECT_EQ(copy.StackTrace(), "frame");
        ASSERT_NE(copy.PayloadAs<int>(), nullptr);
        EXPECT_EQ(*copy.PayloadAs<int>(), 42);
        EXPECT_EQ(copy.PayloadAs<long>(), nullptr);  // only the exact type
        EXPECT_EQ(std::string(copy.what()), what);
        EXPECT_THAT(what, StartsWith("Exception \n>>>\npayload\n<<<\nESS::Exception in thread main"));
    }
}

// A trace that counts how often its text is written.
class CountingTrace : public Platform::StackTraceText::ISource {
public:
    const std::string& Text() const override {
        ++m_writes;
        return m_text;
    }
    // Mutable because Text() is const and the trace is shared through a pointer to const.
    mutable int m_writes = 0;

private:
    const std::string m_text = "frame";
};

class DeferredTracePolicy : public ESS::IExceptionStackTrace {
public:
    explicit DeferredTracePolicy(std::shared_ptr<const CountingTrace> trace) : m_trace(std::move(trace)) {
        ESS::g_pExceptionStackTraceHook = this;
    }
    ~DeferredTracePolicy() override { ESS::g_pExceptionStackTraceHook = nullptr; }
    // Hands over the source, not its text, so raising an exception does not call Text().
    Platform::StackTraceText StackTraceFor(const ESS::BaseException*) override { return Platform::StackTraceText(m_trace); }

private:
    std::shared_ptr<const CountingTrace> m_trace;
};

TEST(ExceptionText, TheTraceIsWrittenOnlyWhenSomeoneReadsIt) {
    const auto trace = std::make_shared<const CountingTrace>();
    DeferredTracePolicy policy(trace);
    try {
        ESS_THROW(ESS::Exception, L"dropped");
    } catch (const ESS::Exception& e) {
        // Raised, copied, caught: nothing needed the text yet.
        EXPECT_EQ(trace->m_writes, 0);
        const ESS::Exception copy(e);
        EXPECT_EQ(trace->m_writes, 0);
        EXPECT_EQ(copy.StackTrace(), "frame");
        EXPECT_THAT(std::string(e.what()), testing::EndsWith("\n* Stack trace *\nframe"));
    }
    // The number of writes is left open; the test demands zero before the first read and at least
    // one after it.
    EXPECT_GT(trace->m_writes, 0);
}

TEST(ExceptionClasses, TheTreeAndTraitsAreAsDeclared) {
    struct Quiet : ESS::Exception, ESS::INoStackTrace {
        using ESS::Exception::Exception;
    };
    const Quiet quiet(L"q", ESS::CppLocation());
    // A trait is a plain base class: Quiet has INoStackTrace because it derives from it, and lacks
    // INonTraceable because it does not.
    EXPECT_TRUE(ESS::HasTrait<ESS::INoStackTrace>(quiet));
    EXPECT_FALSE(ESS::HasTrait<ESS::INonTraceable>(quiet));
    EXPECT_EQ(ESS::NoReturnException().Text(), L"No return!");

    const ESS::BaseExceptionT<double> withValue(L"v", ESS::CppLocation(), {}, 2.5);
    EXPECT_EQ(withValue.Value(), 2.5);
    EXPECT_THROW(ESS::ThrowT<ESS::BaseExceptionT<double>>(ESS_LOCATION, L"t", 1.0), ESS::Exception);
}

TEST(ExceptionHookHelpers, TheCounterCountsItsTypeAndDerivedOnes) {
    ESS::ExceptionHookCounter<ESS::Exception> counter;
    EXPECT_THROW(ESS_THROW(ESS::Exception, "a"), ESS::Exception);
    EXPECT_THROW(ESS_THROW(ESS::HookRethrow, "b"), ESS::HookRethrow);
    EXPECT_THROW(ESS_THROW(ESS::TutException, "c"), ESS::TutException);
    EXPECT_EQ(counter.getCounter(), 2);
}

TEST(ExceptionHookHelpers, TheRethrowHookTurnsAssertionsIntoRethrowsAndLetsOthersPass) {
    ESS::ExceptionHookRethrow<ESS::HookRethrow> rethrow;
    std::wstring location;
    try {
        ESS_ASSERT(1 == 2);
    } catch (const ESS::HookRethrow& e) {
        // The new exception's text names the place of the failed assertion, since the assertion
        // itself does not reach the caller.
        location = e.Text();
    }
    EXPECT_THAT(Utils::WideToUtf8(location), testing::MatchesRegex("RETHROW tests/ESS/ExceptionTest.cpp:[0-9]+ in .*"));
    EXPECT_EQ(rethrow.getCounter(), 1);

    try {
        ESS_THROW(ESS::Exception, "plain");
    } catch (const ESS::HookRethrow&) {
        // The specific handler stands before the general one, so a wrongly converted exception
        // lands here and fails the test.
        FAIL() << "an ordinary exception must pass unchanged";
    } catch (const ESS::Exception& e) {
        EXPECT_EQ(e.Text(), L"plain");
    }
    EXPECT_EQ(rethrow.getCounter(), 1);
}

TEST(ExceptionHookHelpersDeathTest, TheRethrowHookLeavesAssertionsOfOtherThreadsFatal) {
    // The hook belongs to the thread that waits in join(), so it leaves the other thread's
    // assertion alone, and the process ends before the join returns.
    EXPECT_EXIT(
        {
            ESS::ExceptionHookRethrow<ESS::HookRethrow> rethrow;
            std::thread other([] { ESS_ASSERT(2 + 2 == 5); });
            other.join();
        },
        testing::ExitedWithCode(Platform::c_fatalExitCode), "2 \\+ 2 == 5");
}

}  // namespace
