/*
 * Carries failures into one path, DoAssert, which builds an Assertion, shows it to the hooks and
 * aborts the process. HaltOnUnexpected, EmptyFunctionCalled, ThrowExceptionHook and Boost's two
 * handlers only prepare the text and location for it. A HookRethrow thrown by a hook unwinds
 * through these callers as well.
 */
#include "ESS/Assert.h"

#include <cstdlib>
#include <mutex>
#include <typeinfo>

#include <functional>

#include <boost/assert.hpp>
#include <boost/function/function_base.hpp>

#include "ESS/EssLock.h"
#include "ESS/ExceptionHook.h"
#include "ESS/Raise.h"
#include "Platform/AbortProcess.h"
#include "Utils/ExceptionInfo.h"
#include "Utils/StringUtils.h"

namespace ESS {

std::wstring ToWide(std::string_view text) { return Utils::AnsiToWide(text); }

bool DoAssert(const std::wstring& text, const CppLocation& location, bool processHooks) {
    Assertion assertion(text, location);
    // Held until the process ends or a hook throws, so a second thread's failure waits instead of
    // mixing with this one. ProcessHook takes the same lock again, which works because it is
    // recursive.
    std::lock_guard<Platform::details::ILockable> guard(EssLock());
    // Done before the hooks run, so that both they and the final text have the trace.
    assertion.UpdateStackTrace();
    if (processHooks) ProcessHook(&assertion);  // ESS::HookRethrow leaves from here
    Platform::AbortProcess(assertion.ToString(), text, nullptr);
    return true;
}

void AbortAfterAssert() { std::abort(); }

void HaltOnUnexpected(const Utils::ExceptionInfo& info, const std::wstring& location) {
    std::wstring text = L"Halt on unexpected exception";
    if (!location.empty()) text += L" at location " + location;
    text += L"\n" + info.ToString() + L"\n";
    DoAssert(text, ESS_LOCATION, true);
    AbortAfterAssert();
}

void EmptyFunctionCalled(const CppLocation& location) {
    DoAssert(std::wstring(L"boost::bad_function_call"), location, true);
    AbortAfterAssert();
}

void ThrowExceptionHook(const std::exception& e) {
    // The two types are unrelated, Boost's deriving from std::runtime_error, so each needs its own
    // test.
    if (dynamic_cast<const std::bad_function_call*>(&e) != nullptr ||
        dynamic_cast<const boost::bad_function_call*>(&e) != nullptr) {
        DoAssert(std::wstring(L"boost::bad_function_call"), ESS_LOCATION, true);
        AbortAfterAssert();
    }
}

void RaiseHookRethrow(const std::wstring& text, const CppLocation& location) {
    Throw<HookRethrow>(location, text);
}

}  // namespace ESS

// Boost's assertions (BOOST_ENABLE_ASSERT_HANDLER is defined project-wide) end the same way.
namespace boost {

void assertion_failed(char const* expr, char const* function, char const* file, long line) {
    ESS::DoAssert(ESS::ToWide(expr != nullptr ? expr : ""), ESS::CppLocation(file, function, static_cast<int>(line)), true);
}

void assertion_failed_msg(char const* expr, char const* msg, char const* function, char const* file, long line) {
    std::string text = expr != nullptr ? expr : "";
    // With expr p and msg no peer the text becomes p && "no peer", as if the message stood in the
    // condition.
    if (msg != nullptr) {
        text += " && \"";
        text += msg;
        text += "\"";
    }
    ESS::DoAssert(ESS::ToWide(text), ESS::CppLocation(file, function, static_cast<int>(line)), true);
}

}  // namespace boost
