/*
 * Covers the policy that decides which exceptions capture a stack trace. An installed controller
 * sets the global hook and clears it when destroyed, so each test keeps its controller in a scope
 * and the hook must be null afterwards. The policies are tried on assertions, ordinary exceptions
 * and ones that opt out, then while another thread keeps raising.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "AppUtils/StackTraceControl.h"
#include "ESS/ExceptionStackTraceScopedDisabler.h"
#include "ESS/Raise.h"
#include "Support/AssertionCatcher.h"

namespace {

// Opts out of traces through the INoStackTrace base alone; it is otherwise an ordinary exception.
class Quiet : public ESS::Exception, public ESS::INoStackTrace {
public:
    using ESS::Exception::Exception;
};

// Whether the exception's trace was captured (a captured stack names this test's body).
template <class E>
bool Traced() {
    // The exception is never thrown: UpdateStackTrace is called directly, so the result depends
    // only on the policy in force and the type E.
    E e(L"x", ESS_LOCATION);
    e.UpdateStackTrace();
    return !e.StackTrace().empty();
}

TEST(StackTraceControl, EachPolicyDecidesWhichExceptionsCarryATrace) {
    using Mode = AppUtils::ThreadStackCaptureMode;
    struct Case {
        Mode::Value mode;
        bool disabled;
        bool assertion, ordinary, optedOut;
    };
    // The disabler matters only under PerThreadControl, and there only for ordinary exceptions:
    // assertions keep their trace. AlwaysOn overrides both the disabler and the opt-out, AlwaysOff
    // refuses even assertions.
    const Case cases[] = {
        {Mode::PerThreadControl, false, true, true, false},
        {Mode::PerThreadControl, true, true, false, false},
        {Mode::AlwaysOn, true, true, true, true},
        {Mode::AlwaysOff, false, false, false, false},
    };
    for (const Case& c : cases) {
        // Lives for one pass of the loop. It has to be gone before the next pass installs another,
        // as two at a time fail an assertion.
        auto controller = AppUtils::InstallStackTraceController(Mode(c.mode));
        std::unique_ptr<ESS::ExceptionStackTraceScopedDisabler> disabler;
        if (c.disabled) disabler = std::make_unique<ESS::ExceptionStackTraceScopedDisabler>();
        EXPECT_EQ(Traced<ESS::Assertion>(), c.assertion) << c.mode << c.disabled;
        EXPECT_EQ(Traced<ESS::Exception>(), c.ordinary) << c.mode << c.disabled;
        EXPECT_EQ(Traced<Quiet>(), c.optedOut) << c.mode << c.disabled;
    }
    EXPECT_EQ(ESS::g_pExceptionStackTraceHook, nullptr);
}

TEST(StackTraceControl, OnlyOneControllerAtATime) {
    auto first = AppUtils::InstallDefaultStackTraceController();
    Testing::AssertionCatcher catcher;
    EXPECT_EQ(catcher.Catch([] { AppUtils::InstallDefaultStackTraceController(); }),
              L"ESS::g_pExceptionStackTraceHook == nullptr");
    // Ending the first controller frees the hook, so the next install succeeds.
    first.reset();
    EXPECT_NE(AppUtils::InstallDefaultStackTraceController(), nullptr);
}

// Another thread raising while controllers come and go reads the policy only whole and
// never after its end (the thread and address sanitizer builds see both).
TEST(StackTraceControl, RaisesOnOtherThreadsSurviveControllersComingAndGoing) {
    using Mode = AppUtils::ThreadStackCaptureMode;
    std::atomic<bool> stop{false};
    std::atomic<int> raised{0};
    std::thread raiser([&] {
        while (!stop.load()) {
            ESS::Exception e(L"x", ESS_LOCATION);
            e.UpdateStackTrace();
            raised.fetch_add(1);
        }
    });
    const Mode::Value modes[] = {Mode::AlwaysOff, Mode::PerThreadControl, Mode::AlwaysOn};
    // Until the raiser went through enough raises, bounded in time: a capture can be slow.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Runs for at least 2000 installs and until 100 raises are counted, whichever takes longer,
    // but stops at the deadline; the count is then checked after the join.
    for (int i = 0; (i < 2000 || raised.load() < 100) && std::chrono::steady_clock::now() < deadline; ++i) {
        auto controller = AppUtils::InstallStackTraceController(Mode(modes[i % 3]));
    }
    stop = true;
    raiser.join();
    EXPECT_GE(raised.load(), 100);
    EXPECT_EQ(ESS::g_pExceptionStackTraceHook, nullptr);
}

// Also fixes the default mode, the number behind AlwaysOff and that names are matched with their
// exact case.
TEST(StackTraceControl, ModesHaveTheirNames) {
    AppUtils::ThreadStackCaptureMode mode;
    EXPECT_EQ(mode.ToString(), "PerThreadControl");
    EXPECT_TRUE(mode.FromString(std::string("AlwaysOff"), false));
    EXPECT_EQ(mode.CastToInt(), 2);
    EXPECT_FALSE(mode.FromString(std::string("alwaysoff"), false));
}

}  // namespace
