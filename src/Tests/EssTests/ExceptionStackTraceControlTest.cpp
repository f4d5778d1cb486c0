// Built-in check of the stack-trace policy: assertions always carry the failing thread's
// stack; exceptions and failed results carry one unless their thread switched traces off.

#include <string>

#include "AppUtils/StackTraceControl.h"
#include "ESS/Assert.h"
#include "ESS/ExceptionHook.h"
#include "ESS/ExceptionStackTraceScopedDisabler.h"
#include "ESS/Raise.h"
#include "Platform/Debugger.h"
#include "TestFw2/Check.h"
#include "TestFw2/TestFwStorage.h"
#include "Utils/FmtCout.h"
#include "Utils/Result.h"
#include "Utils/StringUtils.h"
#include "Utils/ThreadRunFn.h"

namespace {

// Every stack the check can capture passes through the platform's exception frame (the
// run-mode registry and every platform thread run under it); a suppressed trace is empty.
bool StackTracePresent(const std::string& stackTrace) { return stackTrace.find("OsTryCatch") != std::string::npos; }

void AssertTest() {
    class HookRethrow : public ESS::ExceptionHook {
    public:
        bool IsOK() const { return m_ok; }

        void Hook(const ESS::BaseException* e) override {
            if (dynamic_cast<const ESS::Assertion*>(e) == nullptr) return;
            m_ok = StackTracePresent(e->StackTrace());
            ESS::Throw<ESS::HookRethrow>(ESS_LOCATION, "RETHROW");
        }

    private:
        bool m_ok = false;
    };

    HookRethrow h;
    const auto assertionStep = [] {
        try {
            ESS::DoAssert(ESS::ToWide("0 && \"This is the End\""), ESS_LOCATION, true);
        } catch (const ESS::Exception&) {
        }
    };

    assertionStep();
    TUT_ASSERT(h.IsOK());
    {
        ESS::ExceptionStackTraceScopedDisabler disabler;
        assertionStep();
        TUT_ASSERT(h.IsOK());
    }
    assertionStep();
    TUT_ASSERT(h.IsOK());
}

bool ExceptionHasStackTrace() {
    bool result = false;
    std::string stackTrace;
    try {
        ESS::Throw<ESS::Exception>(ESS_LOCATION, "ESS::Exception");
    } catch (const ESS::Exception& e) {
        stackTrace = e.StackTrace();
        result = StackTracePresent(stackTrace);
    }
    Utils::FmtCout::Instance().Add("\n\n--------\nOK {};\n{}\n", result, stackTrace);
    return result;
}

void ExceptionSequence() {
    TUT_ASSERT(ExceptionHasStackTrace());
    {
        ESS::ExceptionStackTraceScopedDisabler disabler;
        TUT_ASSERT(!ExceptionHasStackTrace());
    }
    TUT_ASSERT(ExceptionHasStackTrace());
}

void ExceptionTest() {
    ExceptionSequence();
    // The switch is per thread: a new thread starts with traces on.
    auto thread = Utils::ThreadRunFn(ExceptionSequence, "");
    thread.reset();
}

Utils::Result<Utils::Error, 1> f() { return Utils::Result<Utils::Error, 1>(Utils::Error(), ESS_LOCATION, L""); }

bool hasStack(const Utils::ResultBase& r) { return StackTracePresent(Utils::WideToAnsi(r.Err().StackTrace())); }

void ResultStackTest() {
    TUT_ASSERT(hasStack( f() ));
    {
        ESS::ExceptionStackTraceScopedDisabler disabler;
        TUT_ASSERT(!hasStack( f() ));
    }
    TUT_ASSERT(hasStack( f() ));
}

void ExceptionStackTraceControlTest() {
    if (Platform::DebuggerPresent()) return;
    const auto controller = AppUtils::InstallDefaultStackTraceController();
    AssertTest();
    ExceptionTest();
    ResultStackTest();
}

struct Registration {
    Registration() { TestFw2::Test::Register({nullptr, "/ESS/", "ExceptionStackControl", ExceptionStackTraceControlTest, 0}); }
} g_registration;

}  // namespace
